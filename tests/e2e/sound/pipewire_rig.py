"""A PipeWire sound server of a test's own, with a null sink, that a test can
take in place of sound_rig.PulseServer: the same root folder, env, start(),
answers(), kill(), stop() and pid.

It is four processes, all started here as children and ended by their ids:
a session bus, pipewire (the graph and the null sink), wireplumber (which
links each new stream to the default sink) and pipewire-pulse (the PulseAudio
protocol that libpulse clients such as libmikmod's driver and parec speak).
Their configuration, sockets, state and logs all lie under root, and the
configuration replaces the system's: nothing looks for sound cards, cameras,
bluetooth, portals, X11 or rtkit, and nothing outside root is written.
Instances with roots of their own share nothing, so they may run side by side.
"""

import os
import pathlib
import resource
import select
import signal
import socket
import subprocess
import time

from sound_rig import RATE, cpu_seconds, wait_for

# The kernel's limit for a unix socket path, its closing NUL included.
SOCKET_PATH_MAX = 107
CAP_SYS_NICE = 23

# The sink's clock runs at the intro's rate, so nothing on the way from a
# stream to the monitor resamples: the recording holds the samples played.
PIPEWIRE_CONF = """\
context.properties = {{
    core.daemon = true
    core.name = pipewire-0
    default.clock.rate = {rate}
    default.clock.allowed-rates = [ {rate} ]
    link.max-buffers = 16
}}
context.spa-libs = {{
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}}
context.modules = [
{rt_module}
    {{ name = libpipewire-module-protocol-native }}
    # What pw-top shows the graph's timing with; idle while nobody looks.
    {{ name = libpipewire-module-profiler }}
    {{ name = libpipewire-module-metadata }}
    {{ name = libpipewire-module-spa-node-factory }}
    {{ name = libpipewire-module-client-node }}
    {{ name = libpipewire-module-client-device }}
    {{ name = libpipewire-module-access }}
    {{ name = libpipewire-module-adapter }}
    {{ name = libpipewire-module-link-factory }}
    {{ name = libpipewire-module-session-manager }}
]
context.objects = [
    # What drives a graph that has no sink in it, and the freewheeling one.
    {{ factory = spa-node-factory
        args = {{
            factory.name = support.node.driver
            node.name = Dummy-Driver
            node.group = pipewire.dummy
            priority.driver = 20000
        }}
    }}
    {{ factory = spa-node-factory
        args = {{
            factory.name = support.node.driver
            node.name = Freewheel-Driver
            node.group = pipewire.freewheel
            node.freewheel = true
            priority.driver = 19000
        }}
    }}
    # The sink runs on its own timer and drives every stream linked to it.
    # Its name is quoted: a bare null is the JSON null, and the sink would
    # come up nameless.
    {{ factory = adapter
        args = {{
            factory.name = support.null-audio-sink
            node.name = "null"
            node.description = "Null sink"
            media.class = "Audio/Sink"
            audio.position = [ FL FR ]
            audio.rate = {rate}
            node.driver = true
            priority.session = 2000
            object.linger = true
            # Never suspended when idle, as PulseAudio's null sink without
            # module-suspend-on-idle.
            session.suspend-timeout-seconds = 0
        }}
    }}
]
"""

# Without module-always-sink: the null sink is always there.
PIPEWIRE_PULSE_CONF = """\
context.spa-libs = {{
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}}
context.modules = [
{rt_module}
    {{ name = libpipewire-module-protocol-native }}
    {{ name = libpipewire-module-client-node }}
    {{ name = libpipewire-module-adapter }}
    {{ name = libpipewire-module-metadata }}
    {{ name = libpipewire-module-protocol-pulse args = {{ }} }}
]
pulse.properties = {{
    server.address = [ "unix:native" ]
}}
"""

# main.lua and policy.lua only; the bluetooth part is left out.
WIREPLUMBER_CONF = """\
context.properties = {{
    log.level = 2
    wireplumber.script-engine = lua-scripting
}}
context.spa-libs = {{
    audio.convert.* = audioconvert/libspa-audioconvert
    support.* = support/libspa-support
}}
context.modules = [
{rt_module}
    {{ name = libpipewire-module-protocol-native }}
    {{ name = libpipewire-module-client-node }}
    {{ name = libpipewire-module-client-device }}
    {{ name = libpipewire-module-adapter }}
    {{ name = libpipewire-module-metadata }}
    {{ name = libpipewire-module-session-manager }}
]
wireplumber.components = [
    {{ name = libwireplumber-module-lua-scripting, type = module }}
    {{ name = main.lua, type = config/lua }}
    {{ name = policy.lua, type = config/lua }}
]
"""

# Runs after the system's 50-*-config.lua fragments, which turn these on. No
# device monitors: the null sink is the only device. No flatpak portal. No
# saved choices: every run starts from the same state, and wireplumber picks
# the only sink as the default by itself.
WIREPLUMBER_HEADLESS_LUA = """\
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
default_access.properties["enable-flatpak-portal"] = false
device_defaults.properties["use-persistent-storage"] = false
stream_defaults.enabled = false
"""

# Real-time scheduling for the data threads and nice -11 for the main
# threads, as a desktop's servers have them (the stock pipewire.conf sets
# both), so that tests running side by side do not starve the sink. It is
# loaded only where the kernel grants it by itself: where it does not, the
# module turns to the portal and to rtkit on the system bus, and logs that
# neither is there.
RT_PRIO = 88
NICE_LEVEL = -11
RT_MODULE = (f"    {{ name = libpipewire-module-rt args = {{ rt.prio = {RT_PRIO}"
             f" nice.level = {NICE_LEVEL} }} flags = [ ifexists nofail ] }}")


def realtime_granted() -> bool:
    """True if threads of this user may take real-time priority RT_PRIO
    without asking anyone: CAP_SYS_NICE (root, as in CI) or a high enough
    RLIMIT_RTPRIO."""
    with open("/proc/self/status", encoding="ascii") as status:
        effective = next(int(line.split()[1], 16) for line in status
                         if line.startswith("CapEff:"))
    if effective >> CAP_SYS_NICE & 1:
        return True
    soft, _ = resource.getrlimit(resource.RLIMIT_RTPRIO)
    return soft == resource.RLIM_INFINITY or soft >= RT_PRIO


# A bus with nothing to start on demand: no service directories at all.
DBUS_CONF = """\
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path={socket}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""

# What a client or server brought in from the caller's environment that
# would point it at another server, another configuration, or a real desktop.
FOREIGN_VARIABLES = (
    "PULSE_SINK", "PULSE_SOURCE", "PULSE_LATENCY_MSEC", "PULSE_PROP", "PULSE_COOKIE",
    "PULSE_RUNTIME_PATH", "PULSE_STATE_PATH",
    "PIPEWIRE_REMOTE", "PIPEWIRE_CORE", "PIPEWIRE_CONFIG_DIR", "PIPEWIRE_CONFIG_NAME",
    "PIPEWIRE_CONFIG_PREFIX", "PIPEWIRE_LATENCY", "PIPEWIRE_NODE", "PIPEWIRE_PROPS",
    "WIREPLUMBER_CONFIG_DIR", "WIREPLUMBER_DATA_DIR")
SERVER_ONLY_FOREIGN = ("DISPLAY", "WAYLAND_DISPLAY", "JOURNAL_STREAM")


def _accepts(path: pathlib.Path) -> bool:
    """True once a server listens on the unix socket at path."""
    with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as probe:
        try:
            probe.connect(str(path))
        except OSError:
            return False
    return True


class PipeWireServer:
    """pipewire, wireplumber and pipewire-pulse with one null sink named
    "null", private to `root`."""

    def __init__(self, root: pathlib.Path):
        self.root = root
        self.runtime = root / "runtime"
        self.home = root / "home"
        self.config = self.home / ".config"
        self.state = root / "state"
        self.bus = self.runtime / "bus"
        self.processes = {}  # name -> Popen, in the order they were started
        # What the tests bill as the server: the process a libpulse client
        # talks to. The mixing happens in pipewire, so pids has both.
        self.pid = None

    @property
    def pids(self) -> list:
        """pipewire and pipewire-pulse: the work done for a stream is split
        between them."""
        return [self.processes[name].pid for name in ("pipewire", "pipewire-pulse")
                if name in self.processes]

    @property
    def all_pids(self) -> list:
        return [process.pid for process in self.processes.values()]

    def cpu_seconds(self) -> float:
        """The CPU time pipewire and pipewire-pulse have used so far, together."""
        return sum(cpu_seconds(pid) for pid in self.pids)

    @property
    def env(self) -> dict:
        env = dict(os.environ)
        for name in FOREIGN_VARIABLES:
            env.pop(name, None)
        env.update(
            XDG_RUNTIME_DIR=str(self.runtime),
            PIPEWIRE_RUNTIME_DIR=str(self.runtime),
            HOME=str(self.home),
            XDG_CONFIG_HOME=str(self.config),
            XDG_STATE_HOME=str(self.state),
            XDG_CACHE_HOME=str(self.root / "cache"),
            DBUS_SESSION_BUS_ADDRESS=f"unix:path={self.bus}",
            PULSE_SERVER=f"unix:{self.runtime}/pulse/native",
            # A client that finds no server must not start one of its own.
            PULSE_CLIENTCONFIG=str(self.root / "client.conf"),
        )
        return env

    def _server_env(self) -> dict:
        env = self.env
        for name in SERVER_ONLY_FOREIGN:
            env.pop(name, None)
        # Logs go to the log files, not to a journal.
        env["PIPEWIRE_LOG_SYSTEMD"] = "false"
        return env

    def log(self, name: str) -> pathlib.Path:
        return self.root / f"{name}.log"

    def _write_config(self):
        for folder in (self.runtime, self.home, self.config, self.state, self.root / "cache"):
            folder.mkdir(mode=0o700, parents=True, exist_ok=True)
        longest = self.runtime / "pulse" / "native"
        if len(str(longest)) > SOCKET_PATH_MAX:
            raise ValueError(f"{self.root} is too deep for a unix socket path: {longest}")
        (self.root / "client.conf").write_text("autospawn = no\n")
        (self.root / "dbus.conf").write_text(DBUS_CONF.format(socket=self.bus))
        rt_module = RT_MODULE if realtime_granted() else ""
        pipewire = self.config / "pipewire"
        pipewire.mkdir(exist_ok=True)
        (pipewire / "pipewire.conf").write_text(
            PIPEWIRE_CONF.format(rate=RATE, rt_module=rt_module))
        (pipewire / "pipewire-pulse.conf").write_text(
            PIPEWIRE_PULSE_CONF.format(rt_module=rt_module))
        lua = self.config / "wireplumber" / "main.lua.d"
        lua.mkdir(parents=True, exist_ok=True)
        (self.config / "wireplumber" / "wireplumber.conf").write_text(
            WIREPLUMBER_CONF.format(rt_module=rt_module))
        (lua / "51-headless.lua").write_text(WIREPLUMBER_HEADLESS_LUA)

    def _spawn(self, name: str, command: list):
        with open(self.log(name), "ab") as log:
            self.processes[name] = subprocess.Popen(
                command, env=self._server_env(), stdin=subprocess.DEVNULL,
                stdout=log, stderr=log, cwd=self.root)

    def _check_running(self):
        for name, process in self.processes.items():
            if process.poll() is not None:
                tail = self.log(name).read_text(errors="replace")[-2000:]
                raise RuntimeError(f"{name} ended with status {process.returncode}:\n{tail}")

    def _wait_until(self, condition, timeout_s: float, what: str):
        def ready():
            self._check_running()
            return condition()
        wait_for(ready, timeout_s, what, step_s=0.01)

    def start(self):
        self._write_config()
        self._start_bus()
        self._spawn("pipewire", ["pipewire"])
        # wireplumber gives up at once if pipewire does not answer yet.
        self._wait_until(lambda: _accepts(self.runtime / "pipewire-0"), 10,
                         "pipewire to listen")
        self._spawn("wireplumber", ["wireplumber"])
        self._spawn("pipewire-pulse", ["pipewire-pulse"])
        self.pid = self.processes["pipewire-pulse"].pid
        # The sink is the default once wireplumber has seen it; until then a
        # stream would be left unlinked.
        self._wait_until(self._sink_is_default, 10,
                         "the sound server to answer with null as its default sink")

    def _start_bus(self):
        """dbus-daemon as a child, not forked away, so that its id is known and
        it is reaped here. It prints its address once it listens."""
        with open(self.log("dbus"), "ab") as log:
            bus = subprocess.Popen(
                ["dbus-daemon", f"--config-file={self.root / 'dbus.conf'}", "--nofork",
                 "--nopidfile", "--print-address=1"],
                env=self._server_env(), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                stderr=log, cwd=self.root)
        self.processes["dbus"] = bus
        ready, _, _ = select.select([bus.stdout], [], [], 10)
        address = bus.stdout.readline() if ready else b""
        bus.stdout.close()
        if not address:
            if ready:  # it closed its output without an address: it is ending
                bus.wait(timeout=5)
            self._check_running()
            raise TimeoutError("gave up after 10 s waiting for the session bus")

    def _sink_is_default(self) -> bool:
        info = self._pactl("info")
        if info is None or "Default Sink: null\n" not in info:
            return False
        sources = self._pactl("list", "short", "sources")
        return sources is not None and "\tnull.monitor\t" in sources

    def _pactl(self, *args):
        done = subprocess.run(["pactl", *args], env=self.env, stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=10)
        return done.stdout if done.returncode == 0 else None

    def answers(self) -> bool:
        return subprocess.run(["pactl", "info"], env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=10).returncode == 0

    def kill(self):
        """Ends every process at once, as a crash would."""
        for process in self.processes.values():
            if process.poll() is None:
                process.send_signal(signal.SIGKILL)
        self._reap(5)

    def stop(self):
        """Asks each process to end, the clients of pipewire before it and the
        bus last, so none of them logs the loss of another; what is left after
        3 s is killed."""
        deadline = time.monotonic() + 3
        for process in reversed(self.processes.values()):
            if process.poll() is not None:
                continue
            process.send_signal(signal.SIGTERM)
            try:
                process.wait(timeout=max(0.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                break
        self.kill()

    def _reap(self, timeout_s: float):
        deadline = time.monotonic() + timeout_s
        for name, process in self.processes.items():
            try:
                process.wait(timeout=max(0.0, deadline - time.monotonic()))
            except subprocess.TimeoutExpired:
                raise TimeoutError(f"{name} (pid {process.pid}) did not go") from None
