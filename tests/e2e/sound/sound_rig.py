"""What the sound tests and the music measurements share: a PulseAudio server
of their own with a null sink, a recording of that sink's monitor, the built
intro played on a sound path (sound_paths.py) from a scratch folder, and the
measures taken on a run.

Everything lives in one private folder (the server's runtime folder, its
HOME, the recording, the intro's files), so runs in parallel never share a
sink, and nothing outside that folder is touched. Servers are stopped by their
process ids, never by name.
"""

import array
import dataclasses
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import threading
import time

RATE = 44100
CHANNELS = 2
FRAME_BYTES = 2 * CHANNELS  # s16le stereo
# A 10 ms window whose peak stays under this is silent; the test tone peaks
# far above it, and the null sink's own silence is exactly 0.
SILENCE_PEAK = 200
WINDOW_FRAMES = RATE // 100
# 80x25: a newline, then 25 rows of 79 columns with a newline between rows.
SCREEN_BYTES = 1 + 25 * 79 + 24

# The dialogue's answers: 80x25, then the frame rate's menu entry or "other".
RATE_ANSWERS = {10: "1\n1\n", 20: "1\n2\n", 25: "1\n3\n", 50: "1\n4\n"}


def answers_for(fps: int) -> bytes:
    return RATE_ANSWERS.get(fps, f"1\n5\n{fps}\n").encode()


def frame_period_s(fps: int) -> float:
    """How long one frame of the intro lasts: its period, then the music's
    wait of one period rounded up to whole 100 ms slices."""
    period_us = 1_000_000 // fps
    slice_us = min(100_000, period_us)
    wait_us = -(-period_us // slice_us) * slice_us
    return (period_us + wait_us) / 1e6


def wait_for(condition, timeout_s: float, what: str, step_s: float = 0.05):
    deadline = time.monotonic() + timeout_s
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(f"gave up after {timeout_s} s waiting for {what}")
        time.sleep(step_s)


def _stat_fields(pid: int):
    with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
        return stat.read().rsplit(")", 1)[1].split()


def alive(pid: int) -> bool:
    """True while pid names a process that has not yet exited (a zombie left
    for a parent that does not reap it counts as gone)."""
    try:
        return _stat_fields(pid)[0] != "Z"
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False


def cpu_seconds(pid: int) -> float:
    """The CPU time pid has used so far, every thread's, to the nanosecond
    (the scheduler's own count; /proc/PID/stat counts in 10 ms ticks)."""
    total = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except (FileNotFoundError, ProcessLookupError):
        return 0.0
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat", encoding="ascii") as stat:
                total += int(stat.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass  # a thread that ended meanwhile
    return total / 1e9


class PulseServer:
    """A PulseAudio daemon with one null sink, private to `root`."""

    def __init__(self, root: pathlib.Path):
        self.root = root
        self.runtime = root / "runtime"
        self.home = root / "home"
        self.log = root / "pulseaudio.log"
        self.pid = None

    @property
    def env(self) -> dict:
        env = dict(os.environ)
        env.update(
            XDG_RUNTIME_DIR=str(self.runtime),
            HOME=str(self.home),
            XDG_CONFIG_HOME=str(self.home / ".config"),
            PULSE_SERVER=f"unix:{self.runtime}/pulse/native",
            # A client that finds no server must not start one of its own.
            PULSE_CLIENTCONFIG=str(self.root / "client.conf"),
        )
        for name in ("PULSE_SINK", "PULSE_SOURCE", "PULSE_LATENCY_MSEC",
                     "DBUS_SESSION_BUS_ADDRESS"):
            env.pop(name, None)
        return env

    def start(self):
        self.runtime.mkdir(mode=0o700, parents=True)
        self.home.mkdir(mode=0o700, parents=True)
        (self.root / "client.conf").write_text("autospawn = no\n")
        with open(self.log, "wb") as log:
            # As root it warns that it is not meant to run as root; harmless.
            subprocess.run(
                ["pulseaudio", "--daemonize=yes", "--exit-idle-time=-1", "-n",
                 "--load=module-null-sink sink_name=null",
                 "--load=module-native-protocol-unix"],
                env=self.env, stdin=subprocess.DEVNULL, stdout=log, stderr=log,
                check=True, timeout=20)
        pid_file = self.runtime / "pulse" / "pid"
        wait_for(pid_file.exists, 10, "the sound server's pid file")
        self.pid = int(pid_file.read_text().split()[0])
        wait_for(self.answers, 10, "the sound server to answer", step_s=0.1)

    def answers(self) -> bool:
        return subprocess.run(["pactl", "info"], env=self.env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=10).returncode == 0

    def kill(self):
        """Ends the server at once, as a crash would."""
        if self.pid and alive(self.pid):
            os.kill(self.pid, signal.SIGKILL)
            wait_for(lambda: not alive(self.pid), 5, "the killed sound server to go")

    def stop(self):
        if not self.pid or not alive(self.pid):
            return
        os.kill(self.pid, signal.SIGTERM)
        try:
            wait_for(lambda: not alive(self.pid), 3, "the sound server to stop")
        except TimeoutError:
            self.kill()


class Recorder:
    """parec on the null sink's monitor, into a raw s16le stereo file. The
    latency it asks for sets how the sink takes audio from its streams: in
    steps of about that much, or of the streams' own latency if that is less."""

    def __init__(self, server: PulseServer, path: pathlib.Path, latency_ms: int):
        self.path = path
        self.process = subprocess.Popen(
            ["parec", "-d", "null.monitor", "--format=s16le", f"--rate={RATE}",
             f"--channels={CHANNELS}", f"--latency-msec={latency_ms}"],
            env=server.env, stdin=subprocess.DEVNULL, stdout=open(path, "wb"),
            stderr=open(path.with_suffix(".log"), "wb"))
        wait_for(lambda: self.position_s() > 0.1, 10, "the recording to start")

    def position_s(self) -> float:
        """How far the recording has come: the point in it that stands for now."""
        if self.process.poll() is not None:
            raise RuntimeError(f"parec ended with status {self.process.returncode}")
        return self.path.stat().st_size / (FRAME_BYTES * RATE)

    def stop(self) -> array.array:
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait(timeout=10)
        samples = array.array("h")
        data = self.path.read_bytes()
        samples.frombytes(data[: len(data) - len(data) % FRAME_BYTES])
        if sys.byteorder != "little":
            samples.byteswap()
        return samples


def stage_intro_folder(folder: pathlib.Path, bin_dir: pathlib.Path, module_maker=None,
                       module_seconds: float = 0.0, module_mib: int = 0):
    """The map and the running man from the build, and as the music either a
    steady tone of module_seconds made by module_maker, its sample module_mib
    MiB long if that is given, or the intro's own."""
    folder.mkdir(parents=True)
    shutil.copy(bin_dir / "WorldMap.txt", folder)
    pictures = sorted(bin_dir.glob("manRun0?.txt"))
    if len(pictures) != 25:
        raise RuntimeError(f"expected 25 running man pictures in {bin_dir}, found {len(pictures)}")
    for picture in pictures:
        shutil.copy(picture, folder)
    if module_maker:
        large = ["--sample-mib", str(module_mib)] if module_mib else []
        subprocess.run([sys.executable, str(module_maker), str(folder / "looja.mod"),
                        "--seconds", str(module_seconds), *large], check=True, timeout=60)
    else:
        shutil.copy(bin_dir / "looja.mod", folder)


class OutputCounter:
    """Drains a pipe and keeps (time, bytes so far) after every read."""

    def __init__(self, pipe):
        self.pipe = pipe
        self.total = 0
        self.marks = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._drain, daemon=True)
        self.thread.start()

    def _drain(self):
        while chunk := os.read(self.pipe.fileno(), 65536):
            with self.lock:
                self.total += len(chunk)
                self.marks.append((time.monotonic(), self.total))


class Intro:
    """The built intro, started in folder with its dialogue answered. Its
    standard output is drained and counted, its standard error kept in a file."""

    def __init__(self, intro: pathlib.Path, folder: pathlib.Path, fps: int, env: dict):
        self.err_path = folder.parent / "intro.err"
        self.started = time.monotonic()
        self.process = subprocess.Popen(
            [str(intro)], cwd=folder, env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=open(self.err_path, "wb"))
        self.output = OutputCounter(self.process.stdout)
        self.process.stdin.write(answers_for(fps))
        self.process.stdin.close()

    def kill(self) -> int:
        """Ends the intro the way the tests are allowed to: SIGKILL by its pid."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGKILL)
        status = self.process.wait(timeout=10)
        self.output.thread.join(timeout=5)
        return status

    def error_text(self) -> str:
        return self.err_path.read_text(errors="replace")

    def frames_per_second(self, start_s: float, end_s: float) -> float:
        """The pace of the frames written between start_s and end_s after the
        start, timed from the first write in that span to the last so that a
        frame more or less in the span does not count."""
        with self.output.lock:
            marks = [(at, count) for at, count in self.output.marks
                     if start_s <= at - self.started <= end_s]
        if len(marks) < 2:
            return 0.0
        (first_at, first_count), (last_at, last_count) = marks[0], marks[-1]
        return (last_count - first_count) / SCREEN_BYTES / (last_at - first_at)


@dataclasses.dataclass
class Run:
    intro: Intro
    exited: object  # the intro's status if it ended before the test killed it
    status: int  # its status once killed
    samples: array.array
    intro_at: float  # where in the recording the intro was started
    killed_at: float  # and where it was killed
    intro_cpu_s: float
    server_cpu_s: float
    cpu_marks: list  # (seconds after the start, the intro's CPU seconds by then)
    underruns: int  # of a card on the way, as it counted them


def play(intro: pathlib.Path, path, root: pathlib.Path, fps: int, run_s: float,
         module_maker=None, module_seconds: float = 0.0, env_change=None,
         cpu_at_s=(), module_mib: int = 0) -> Run:
    """Plays the intro on a sound path (sound_paths.py) for run_s seconds
    while what it plays is recorded; path is started here and stopped again.
    env_change, if any, is laid over the intro's environment; the intro's CPU
    time is noted cpu_at_s seconds after its start."""
    started = None
    try:
        path.start()
        folder = root / "play"
        stage_intro_folder(folder, intro.parent, module_maker, module_seconds, module_mib)
        recorder = path.recorder(root)
        intro_at = recorder.position_s()
        server_cpu = path.server_cpu_s()
        started = Intro(intro, folder, fps, dict(path.env, **(env_change or {})))
        marks = []
        for at in sorted(cpu_at_s):
            time.sleep(max(0.0, started.started + at - time.monotonic()))
            if started.process.poll() is None:
                marks.append((at, cpu_seconds(started.process.pid)))
        time.sleep(max(0.0, started.started + run_s - time.monotonic()))
        exited = started.process.poll()
        killed_at = recorder.position_s()
        intro_cpu = cpu_seconds(started.process.pid) if exited is None else 0.0
        server_cpu = path.server_cpu_s() - server_cpu
        status = started.kill()
        time.sleep(0.3)
        samples = recorder.stop()
        underruns = path.underruns()
    finally:
        if started:
            started.kill()
        path.stop()
    return Run(started, exited, status, samples, intro_at, killed_at, intro_cpu, server_cpu,
               marks, underruns)


@dataclasses.dataclass
class Silence:
    onset_s: object  # where the first sound came, after the intro's start; None if nowhere
    windows: int  # 10 ms windows measured
    silent: int  # of them silent
    gaps: list  # (start s after the intro's start, length s) of each silence of 1 ms or more

    @property
    def longest_s(self) -> float:
        return max((length for _, length in self.gaps), default=0.0)


def measure_silence(run: Run, settle_s: float, tail_s: float) -> Silence:
    """Silence in the recording from settle_s after the intro's start to
    tail_s before it was killed."""
    start_s, end_s = run.intro_at + settle_s, run.killed_at - tail_s
    onset = first_sound_s(run.samples, run.intro_at)
    peaks = window_peaks(run.samples, start_s, end_s)
    silent = sum(1 for peak in peaks if peak < SILENCE_PEAK)
    gaps = [(at - run.intro_at, length)
            for at, length in silent_stretches(run.samples, start_s, end_s)]
    return Silence(None if onset is None else onset - run.intro_at, len(peaks), silent, gaps)


def window_peaks(samples: array.array, start_s: float, end_s: float):
    """The peak of both channels in each whole 10 ms window from start_s to end_s."""
    first = int(start_s * 100)
    last = min(int(end_s * 100), len(samples) // (CHANNELS * WINDOW_FRAMES))
    width = CHANNELS * WINDOW_FRAMES
    return [max(max(part), -min(part)) for part in
            (samples[w * width:(w + 1) * width] for w in range(first, last))]


def silent_stretches(samples: array.array, start_s: float, end_s: float, shortest_s: float = 0.001):
    """(start s, length s) of every stretch of silent frames (both channels
    under SILENCE_PEAK) of at least shortest_s between start_s and end_s. A
    stretch still running at either bound is cut there."""
    first = int(start_s * RATE)
    last = min(int(end_s * RATE), len(samples) // CHANNELS)
    shortest = max(1, int(shortest_s * RATE))
    stretches = []
    run_start = None
    for frame in range(first, last):
        left, right = samples[2 * frame], samples[2 * frame + 1]
        quiet = -SILENCE_PEAK < left < SILENCE_PEAK and -SILENCE_PEAK < right < SILENCE_PEAK
        if quiet and run_start is None:
            run_start = frame
        elif not quiet and run_start is not None:
            if frame - run_start >= shortest:
                stretches.append((run_start / RATE, (frame - run_start) / RATE))
            run_start = None
    if run_start is not None and last - run_start >= shortest:
        stretches.append((run_start / RATE, (last - run_start) / RATE))
    return stretches


def first_sound_s(samples: array.array, from_s: float = 0.0):
    """Where the first sounding frame at or after from_s lies, or None."""
    for frame in range(int(from_s * RATE), len(samples) // CHANNELS):
        if max(abs(samples[2 * frame]), abs(samples[2 * frame + 1])) >= SILENCE_PEAK:
            return frame / RATE
    return None
