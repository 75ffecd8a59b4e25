"""The show served as the socket unit serves it, for the telnet tests and
benchmarks: systemd-socket-activate --inetd starts one process for each
connection with the socket as its standard input and output, and logs each
connection and each process's end. No PID 1 systemd is needed.

    sys.path.insert(0, ".../tests/tools")
    import socket_activation
    command = socket_activation.service_command(".../dist", "build/bin/intro")
    service = socket_activation.Service(command, "build/bin")
    ...
    service.stop()

A Service listens on a loopback port of its own unless told an address (and,
for a host of its own, a network namespace). Every wait is bounded, and
stop() ends the server and whatever it started by their ids.
"""

import os
import pathlib
import re
import shlex
import signal
import socket
import subprocess
import tempfile
import time

# The program's path in the service's unit before it is installed.
INSTALLED_PROGRAM = "@SUMBRIA_BIN_DIR@/sumbria"


class Failure(Exception):
    pass


def service_command(units, program):
    """The service's own command line, from ExecStart= in
    units/sumbria-telnet@.service.in, with program in place of the installed
    sumbria, so that what is measured is what the service runs."""
    unit = (pathlib.Path(units) / "sumbria-telnet@.service.in").read_text()
    found = re.search(r"^ExecStart=(.*)$", unit, re.M)
    if found is None:
        raise Failure(f"no ExecStart= in {units}/sumbria-telnet@.service.in")
    words = shlex.split(found.group(1))
    if words[0] != INSTALLED_PROGRAM:
        raise Failure(f"the service runs {words[0]}, not {INSTALLED_PROGRAM}")
    return [str(program), *words[1:]]


def free_port(address="127.0.0.1"):
    with socket.socket() as probe:
        probe.bind((address, 0))
        return probe.getsockname()[1]


class Service:
    """systemd-socket-activate -a --inetd on address:port running command
    (the program and its arguments) for each connection, with --data=data
    after the program and data as its folder; inside the network namespace
    netns when one is named. Unless probe is false, it waits until the port
    takes a connection and that probe's own process has ended, so that the
    first status in the log is the probe's."""

    def __init__(self, command, data, address="127.0.0.1", port=None, netns=None, probe=True):
        self.address = address
        self.port = port or free_port(address)
        self.netns = netns
        self.log = tempfile.TemporaryFile()
        program, *arguments = command
        inside = ["ip", "netns", "exec", netns] if netns else []
        # ip netns exec runs the command in its own place, so the process
        # started here is systemd-socket-activate itself.
        self.process = subprocess.Popen(
            [*inside, "systemd-socket-activate", "-a", "--inetd", "-l",
             f"{address}:{self.port}", program, f"--data={data}", *arguments],
            stdout=subprocess.DEVNULL, stderr=self.log, cwd=data)
        if probe:
            self._wait_listening()
        else:
            deadline = time.monotonic() + 10
            while time.monotonic() < deadline and "Listening on" not in self.text():
                time.sleep(0.02)
            if "Listening on" not in self.text():
                self.stop()
                raise Failure(f"systemd-socket-activate did not listen: {self.text()[-300:]}")

    def _wait_listening(self):
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            try:
                socket.create_connection((self.address, self.port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        else:
            self.stop()
            raise Failure("systemd-socket-activate did not listen")
        self.wait_children(1, 10)  # the probe's own process

    def text(self):
        """What systemd-socket-activate has logged so far."""
        self.log.seek(0)
        return self.log.read().decode(errors="replace")

    def statuses(self):
        """The exit statuses of the processes that have ended, in order."""
        return [int(code) for code in re.findall(r"Child \d+ died with code (-?\d+)", self.text())]

    def connections(self):
        """How many connections were accepted, each of which started a process."""
        return self.text().count("Connection from ")

    def wait_children(self, count, seconds):
        """The statuses of the first count processes, once that many ended."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and len(self.statuses()) < count:
            time.sleep(0.05)
        return self.statuses()

    def pid_of(self, sock):
        """The process that plays to the viewer on sock (a loopback IPv4
        connection to this service), once it has been started: the one that
        holds the other end of the connection."""
        client = sock.getsockname()[1]
        with open("/proc/net/tcp") as table:
            inodes = [fields[9] for fields in (line.split() for line in table.readlines()[1:])
                      if int(fields[1].split(":")[1], 16) == self.port
                      and int(fields[2].split(":")[1], 16) == client]
        if not inodes:
            return None
        for child in self.children():
            try:
                if os.readlink(f"/proc/{child}/fd/0") == f"socket:[{inodes[0]}]":
                    return child
            except OSError:
                pass
        return None

    def children(self):
        """The processes running now, one for each connection."""
        pid = self.process.pid
        try:
            with open(f"/proc/{pid}/task/{pid}/children") as listing:
                return [int(child) for child in listing.read().split()]
        except FileNotFoundError:
            return []

    def kill(self):
        """Ends the server and every process it started at once, as a host
        that dies ends them: SIGKILL, the listener first."""
        shows = self.children()
        for pid in [self.process.pid, *shows]:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.process.wait()

    def stop(self):
        """Ends the server, then any process of its still running."""
        shows = self.children()
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        for pid in shows:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass


def cpu_seconds(pids):
    """CPU time the processes have had, every thread of each, to the
    nanosecond (the first field of each thread's schedstat)."""
    total = 0
    for pid in pids:
        try:
            threads = os.listdir(f"/proc/{pid}/task")
        except (FileNotFoundError, ProcessLookupError):
            continue
        for thread in threads:
            try:
                with open(f"/proc/{pid}/task/{thread}/schedstat") as stat:
                    total += int(stat.read().split()[0])
            except (FileNotFoundError, ProcessLookupError, IndexError, ValueError):
                pass
    return total / 1e9


def pss_kib(pid):
    """The process's proportional share of memory, or None once it has gone."""
    try:
        with open(f"/proc/{pid}/smaps_rollup") as rollup:
            return int(re.search(r"^Pss:\s+(\d+)", rollup.read(), re.M).group(1))
    except (FileNotFoundError, ProcessLookupError, AttributeError):
        return None


def status_kib(pid, field):
    """A size in KiB from /proc/PID/status (VmRSS, VmHWM, ...), or None."""
    try:
        with open(f"/proc/{pid}/status") as status:
            return int(re.search(rf"^{field}:\s+(\d+)", status.read(), re.M).group(1))
    except (FileNotFoundError, ProcessLookupError, AttributeError):
        return None
