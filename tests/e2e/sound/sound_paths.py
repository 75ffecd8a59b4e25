"""The ways the intro's music reaches a listener on the machines users have,
each set up in a private folder with what it records:

    pulse       a PulseAudio server with a null sink, recorded from its monitor
    pipewire    PipeWire with pipewire-pulse and wireplumber, headless, with a
                null sink, recorded from its monitor
    alsa        no sound server at all: ALSA's default device is a card that
                plays in real time (card/sumbria_card.c), which records
    pulse_card  a PulseAudio server whose sink is that card, so that the
                server follows the card's clock as it does a real one's

A card may run fast or slow of the system's clock by some parts per million,
as every real card does a little. Each path has start(), stop(), the
environment for the intro, a recorder and the CPU time of its servers.
"""

import array
import pathlib
import signal
import subprocess

import sound_rig
from card_rig import FakeCard
from pipewire_rig import PipeWireServer
from sound_rig import PulseServer, Recorder, cpu_seconds, wait_for

NAMES = ("pulse", "pipewire", "alsa", "pulse_card")
# The recorder asks its server for a short latency, so that the null sink
# takes audio in small steps and the recording follows the run closely.
RECORDER_LATENCY_MS = 20


class CardRecorder:
    """What the card itself played, one frame for each frame of its time."""

    def __init__(self, card: FakeCard):
        self.card = card

    def position_s(self) -> float:
        return self.card.position_s()

    def stop(self) -> array.array:
        recording = self.card.read()
        if (recording.rate, recording.channels) != (sound_rig.RATE, sound_rig.CHANNELS):
            raise RuntimeError(f"the card played {recording.rate} Hz, {recording.channels} "
                               "channels, not 44100 Hz stereo")
        return recording.samples


class ServerPath:
    """A sound server with a null sink: PulseAudio or PipeWire."""

    def __init__(self, name: str, server):
        self.name = name
        self.server = server

    @property
    def env(self) -> dict:
        return self.server.env

    def start(self):
        self.server.start()

    def stop(self):
        self.server.stop()

    def kill_server(self):
        self.server.kill()

    def recorder(self, root: pathlib.Path):
        return Recorder(self.server, root / "monitor.raw", RECORDER_LATENCY_MS)

    def server_cpu_s(self) -> float:
        if isinstance(self.server, PipeWireServer):
            return self.server.cpu_seconds()
        return cpu_seconds(self.server.pid)

    def underruns(self) -> int:
        return 0


class CardPath:
    """The card as ALSA's default device, played to directly or through a
    PulseAudio server of its own."""

    def __init__(self, name: str, root: pathlib.Path, plugin: pathlib.Path, ppm: int,
                 through_pulse: bool):
        self.name = name
        self.root = root
        self.card = FakeCard(root / "card", plugin, ppm)
        self.through_pulse = through_pulse
        self.server = None

    @property
    def env(self) -> dict:
        return self.card.pulse_client_env if self.through_pulse else self.card.env

    def start(self):
        self.card.install()
        if not self.through_pulse:
            return
        log = open(self.root / "pulseaudio.log", "wb")
        # tsched=0 plays by the card's own interrupts, as a card without a
        # reliable position does; the server's clock is then the card's.
        self.server = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1",
             "--load=module-alsa-sink device=default tsched=0",
             "--load=module-native-protocol-unix"],
            env=self.card.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log)

        def answers():
            if self.server.poll() is not None:
                raise RuntimeError(f"pulseaudio ended with status {self.server.returncode}; "
                                   f"see {self.root / 'pulseaudio.log'}")
            return subprocess.run(["pactl", "info"], env=self.env, stdin=subprocess.DEVNULL,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                  timeout=10).returncode == 0
        wait_for(answers, 15, "the sound server on the card to answer", step_s=0.1)

    def stop(self):
        if self.server and self.server.poll() is None:
            self.server.send_signal(signal.SIGTERM)
            try:
                self.server.wait(timeout=3)
            except subprocess.TimeoutExpired:
                self.server.kill()
                self.server.wait(timeout=5)

    def kill_server(self):
        if self.server and self.server.poll() is None:
            self.server.kill()
            self.server.wait(timeout=5)

    def recorder(self, root: pathlib.Path):
        return CardRecorder(self.card)

    def server_cpu_s(self) -> float:
        return cpu_seconds(self.server.pid) if self.server else 0.0

    def underruns(self) -> int:
        return self.card.underruns()


def make(name: str, root: pathlib.Path, plugin: pathlib.Path = None, ppm: int = 0):
    root.mkdir(parents=True, exist_ok=True)
    if name == "pulse":
        return ServerPath(name, PulseServer(root / "pulse"))
    if name == "pipewire":
        return ServerPath(name, PipeWireServer(root / "pw"))
    if name in ("alsa", "pulse_card"):
        if plugin is None:
            raise ValueError(f"the {name} path needs the card's plugin")
        return CardPath(name, root, plugin, ppm, through_pulse=name == "pulse_card")
    raise ValueError(f"no sound path {name}; there are {', '.join(NAMES)}")


def tools(name: str) -> tuple:
    """The programs the path needs installed."""
    return {"pulse": ("pulseaudio", "pactl", "parec"),
              "pipewire": ("pipewire", "wireplumber", "pipewire-pulse", "dbus-daemon", "pactl",
                           "parec"),
              "alsa": (),
              "pulse_card": ("pulseaudio", "pactl")}[name]

