"""A sound card for the tests where the machine has none: the sumbriacard
alsa-lib plugin (card/sumbria_card.c) made ALSA's default device in a HOME of
the test's own. It plays in real time, at its nominal rate shifted by `ppm`,
and records what it plays, one frame for every frame time since it was
opened, silence wherever nothing played. So a frame's place in the recording
is its time on the card's clock, and a gap in the sound is a run of zeros
where it happened.

A program started with `FakeCard.env` opens the card through "default". So
does a PulseAudio server started with it:

    pulseaudio -n --load="module-alsa-sink device=default tsched=0"
        --load=module-native-protocol-unix --daemonize=no --exit-idle-time=-1

which then keeps the card open and busy, and makes its socket in the card's
runtime folder; its clients take `FakeCard.pulse_client_env`.

Everything lives under `root`; nothing outside it is touched.
"""

import array
import dataclasses
import os
import pathlib
import sys
import time


@dataclasses.dataclass
class Event:
    name: str  # open, params, start, stop, pause, resume, drain, drained, underrun, busy, close
    frame: int  # where in the recording it happened
    details: list  # open: frame 0's CLOCK_MONOTONIC ns; params: format, rate,
    # channels, period and buffer in frames


@dataclasses.dataclass
class Recording:
    samples: array.array  # interleaved signed 16-bit samples
    rate: int
    channels: int
    underruns: list  # the first missing frame of each underrun
    origin_ns: int  # the CLOCK_MONOTONIC time (Python's time.monotonic_ns) of frame 0
    ppm: int

    @property
    def frames(self) -> int:
        return len(self.samples) // self.channels

    @property
    def frames_per_second(self) -> float:
        """The card's pace: its rate on its own clock, which is off by ppm."""
        return self.rate * (1 + self.ppm / 1e6)

    def frame_at(self, t_ns: int) -> float:
        """The place in the recording that a CLOCK_MONOTONIC time falls on."""
        return (t_ns - self.origin_ns) / 1e9 * self.frames_per_second

    def time_ns(self, frame: float) -> float:
        return self.origin_ns + frame / self.frames_per_second * 1e9


class FakeCard:
    """The card, set up in root: root/home/.asoundrc, the recording in
    root/card.raw and its log in root/card.log.

    Each open of the card starts the recording afresh, frame 0 at the open.
    With across_opens, frame 0 is the moment the card was installed instead,
    and every open adds to the same recording, the time between opens
    silent; the opens must then all ask for one format. While the card is
    open a second open fails with EBUSY, as a real card's does."""

    def __init__(self, root: pathlib.Path, plugin: pathlib.Path, ppm: int = 0,
                 across_opens: bool = False):
        self.root = root
        self.plugin = pathlib.Path(plugin).resolve()
        self.ppm = ppm
        self.across_opens = across_opens
        self.home = root / "home"
        self.runtime = root / "runtime"
        self.recording_path = root / "card.raw"
        self.log_path = root / "card.log"
        self.client_conf = root / "client.conf"
        self.origin_ns = None

    def install(self):
        self.home.mkdir(mode=0o700, parents=True, exist_ok=True)
        self.runtime.mkdir(mode=0o700, parents=True, exist_ok=True)
        self.client_conf.write_text("autospawn = no\n")
        self.log_path.write_bytes(b"")
        self.recording_path.unlink(missing_ok=True)
        fields = [f'file "{self.recording_path}"', f'log "{self.log_path}"', f"ppm {self.ppm}"]
        if self.across_opens:
            # CLOCK_MONOTONIC, the card's own clock.
            self.origin_ns = time.monotonic_ns()
            fields.append(f"origin {self.origin_ns}")
        (self.home / ".asoundrc").write_text(
            f'pcm_type.sumbriacard {{ lib "{self.plugin}" }}\n'
            "pcm.!default {\n    type sumbriacard\n"
            + "".join(f"    {field}\n" for field in fields) + "}\n")
        return self

    @property
    def env(self) -> dict:
        """For a program that is to find the card and no sound server."""
        env = dict(os.environ)
        env.update(
            HOME=str(self.home),
            # alsa-lib reads $XDG_CONFIG_HOME/alsa/asoundrc as well.
            XDG_CONFIG_HOME=str(self.home / ".config"),
            # Empty, unless a PulseAudio server is started with this
            # environment: then its socket is there.
            XDG_RUNTIME_DIR=str(self.runtime),
            # Keeps clients away from any server, that one too, and stops
            # the pulse plugin's hook in alsa-lib's own configuration from
            # making "default" a PulseAudio stream.
            PULSE_SERVER="unix:/nonexistent",
            PULSE_CLIENTCONFIG=str(self.client_conf),
        )
        for name in ("ALSA_CONFIG_PATH", "ALSA_CONFIG_DIR", "PULSE_SINK",
                     "PULSE_RUNTIME_PATH", "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(name, None)
        return env

    @property
    def pulse_client_env(self) -> dict:
        """For a client of a PulseAudio server started with `env`."""
        return dict(self.env, PULSE_SERVER=f"unix:{self.runtime}/pulse/native")

    def events(self) -> list:
        if not self.log_path.exists():
            return []
        events = []
        for line in self.log_path.read_text().splitlines():
            fields = line.split()
            if len(fields) >= 2:
                events.append(Event(fields[0], int(fields[1]), fields[2:]))
        return events

    def underruns(self) -> int:
        return sum(1 for event in self.events() if event.name == "underrun")

    def stream_format(self):
        """(rate, channels) of the last open's stream; 44100 stereo before any."""
        params = [event for event in self.events() if event.name == "params"]
        if not params:
            return 44100, 2
        fmt, rate, channels = params[-1].details[:3]
        if fmt != "S16_LE":
            raise RuntimeError(f"the card recorded {fmt}, not S16_LE")
        return int(rate), int(channels)

    def position_s(self) -> float:
        """How far the recording has come, on the card's clock."""
        rate, channels = self.stream_format()
        size = self.recording_path.stat().st_size if self.recording_path.exists() else 0
        return size / (2 * channels * rate)

    def read(self) -> Recording:
        """The recording so far, whole frames only (it may be read while the
        card plays, or after its player was killed in mid-write)."""
        rate, channels = self.stream_format()
        data = self.recording_path.read_bytes() if self.recording_path.exists() else b""
        samples = array.array("h")
        samples.frombytes(data[: len(data) - len(data) % (2 * channels)])
        if sys.byteorder != "little":
            samples.byteswap()
        events = self.events()
        underruns = [event.frame for event in events if event.name == "underrun"]
        opens = [int(event.details[0]) for event in events if event.name == "open"]
        return Recording(samples, rate, channels, underruns, opens[-1] if opens else 0, self.ppm)
