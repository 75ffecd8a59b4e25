#!/usr/bin/env python3
"""The test card holds to what the sound tests rely on.

    card_test.py --card PATH/libasound_module_pcm_sumbriacard.so --writer PATH/card_writer

card_writer plays a counting ramp into the card through alsa-lib, and every
case checks its recording: the ramp is all there, in order, each frame once;
the recording grows as the card plays, never ahead of the card's clock and
never far behind it; its length at the close and the pace of the writer's
blocking writes both match the card's rate times (1 + ppm / 1e6) within
0.2 %; and the card counted exactly the underruns the writer caused. Some
cases check more: where a starved writer's gap lies, that a non-blocking
writer gets -EAGAIN and poll(2) wakes it only when there is room, what a
drop with a full buffer and a SIGKILL leave in the recording, and that a
second open fails while the card is in use. The cases run side by side, each
with a card of its own.
"""

import argparse
import dataclasses
import pathlib
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
from card_rig import FakeCard  # noqa: E402

RATE_TOLERANCE = 0.002
# The card plays every few milliseconds; a busy machine may wake it later.
MAX_LAG_S = 0.050
# The writer's clock starts when snd_pcm_open returns, a little after the
# card's; the card may seem ahead by that much.
MAX_LEAD_S = 0.002
# Where a gap or an open lands in the recording: a tick of the card's and
# some scheduling.
EDGE_TOLERANCE_S = 0.006


def ramp_value(n: int) -> int:
    return 1000 + n % 30000


@dataclasses.dataclass
class Run:
    card: FakeCard
    rate: int
    channels: int
    marks: dict  # the writer's output: name -> numbers
    status: int
    stderr: str
    sizes: list  # (monotonic ns before, after, recording bytes) while the writer ran
    killed_ns: int = 0

    @property
    def card_rate(self) -> float:
        return self.rate * (1 + self.card.ppm / 1e6)

    def frames_at(self, t_ns: int) -> float:
        """Where the card's recording stands at t_ns, by the card's clock."""
        return (t_ns - self.marks["opened"][1]) / 1e9 * self.card_rate


def run_writer(card: FakeCard, writer: pathlib.Path, rate: int, channels: int, args=(),
               kill_after_s: float = 0.0) -> Run:
    process = subprocess.Popen(
        [str(writer), "--rate", str(rate), "--channels", str(channels), *args],
        env=card.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        text=True)
    sizes = []
    started = time.monotonic()
    killed_ns = 0
    while process.poll() is None:
        if card.recording_path.exists():
            before = time.monotonic_ns()
            size = card.recording_path.stat().st_size
            sizes.append((before, time.monotonic_ns(), size))
        if kill_after_s and not killed_ns and time.monotonic() - started > kill_after_s:
            killed_ns = time.monotonic_ns()
            process.send_signal(signal.SIGKILL)
        time.sleep(0.01)
    out, err = process.communicate(timeout=10)
    marks = {}
    for line in out.splitlines():
        name, *numbers = line.split()
        marks[name] = [int(number) for number in numbers]
    # A sanitizer's report is long; its start says what happened.
    err = "\n".join(err.splitlines()[:4])
    return Run(card, rate, channels, marks, process.returncode, err, sizes, killed_ns)


def ramp_problems(recording):
    """The sounding frames must be the ramp from its start, in order, with
    the second channel the negation of the first. Returns the problems and
    the silent stretches between the first and last sounding frames."""
    left = recording.samples[0::recording.channels]
    sounding = [i for i, value in enumerate(left) if value]
    problems = []
    if not sounding:
        return ["the recording holds no sound"], [], []
    for n, frame in enumerate(sounding):
        if left[frame] != ramp_value(n):
            problems.append(f"sounding frame {n} (at frame {frame}) is {left[frame]}, "
                            f"not {ramp_value(n)}: frames lost, repeated or out of order")
            break
    if recording.channels == 2:
        right = recording.samples[1::2]
        bad = next((i for i in range(len(left)) if right[i] != -left[i]), None)
        if bad is not None:
            problems.append(f"frame {bad}: the channels are {left[bad]} and {right[bad]}")
    gaps = [(before + 1, after - before - 1)
            for before, after in zip(sounding, sounding[1:]) if after - before > 1]
    return problems, gaps, sounding


def common_problems(run: Run, written: int, underruns: int, complete: bool = True,
                    epipe: int = None):
    """complete: every frame written was played, none dropped. epipe: how
    many -EPIPE the writer was to see, if not one for each underrun."""
    problems = []
    if run.status != 0 or run.stderr:
        problems.append(f"the writer ended with status {run.status}: {run.stderr.strip()}")
        return problems
    recording = run.card.read()
    if (recording.rate, recording.channels) != (run.rate, run.channels):
        problems.append(f"recorded {recording.rate} Hz x {recording.channels}, "
                        f"not {run.rate} Hz x {run.channels}")
        return problems

    ramp, gaps, sounding = ramp_problems(recording)
    problems += ramp
    if complete and len(sounding) != written:
        problems.append(f"{len(sounding)} frames sounded, {written} were written")
    if len(gaps) != underruns:
        problems.append(f"{len(gaps)} gaps in the sound, not {underruns}: {gaps[:5]}")

    logged = run.card.underruns()
    seen = run.marks["counts"][0]
    epipe = underruns if epipe is None else epipe
    if logged != underruns or seen != epipe:
        problems.append(f"the card counted {logged} underruns and the writer saw {seen} "
                        f"-EPIPE, not {underruns} and {epipe}")

    # The recording's length at the close is the card's time since the open.
    elapsed_s = ((run.marks["closing"][0] + run.marks["closed"][0]) / 2
                 - run.marks["opened"][1]) / 1e9
    problems.append(rate_problem(recording.frames / elapsed_s, run.card_rate,
                                 "by the recording's length"))

    # The audio played between two points of the blocking writes, from what
    # was written and what was still queued at each.
    from_ns, from_written, from_delay = run.marks["measure_from"]
    to_ns, to_written, to_delay = run.marks["measure_to"]
    played = (to_written - to_delay) - (from_written - from_delay)
    problems.append(rate_problem(played / ((to_ns - from_ns) / 1e9), run.card_rate,
                                 "by the writer's blocking writes"))
    problems += growth_problems(run)
    return problems


def rate_problem(measured: float, expected: float, how: str):
    if abs(measured / expected - 1) > RATE_TOLERANCE:
        return f"the card played {measured:.1f} frames a second {how}, not {expected:.1f}"
    return None


def growth_problems(run: Run):
    """The recording, sampled while the writer ran, follows the card's clock."""
    frame_bytes = 2 * run.channels
    looks = [(before, after, size // frame_bytes) for before, after, size in run.sizes if size]
    if len(looks) < 10:
        return [f"only {len(looks)} looks at a growing recording"]
    worst_lag = max(run.frames_at(before) - frames for before, _, frames in looks) / run.card_rate
    worst_lead = max(frames - run.frames_at(after) for _, after, frames in looks) / run.card_rate
    problems = []
    if worst_lag > MAX_LAG_S:
        problems.append(f"the recording fell {worst_lag * 1000:.1f} ms behind the card's clock")
    if worst_lead > MAX_LEAD_S:
        problems.append(f"the recording ran {worst_lead * 1000:.1f} ms ahead of the card's clock")
    return problems


def check_steady(card, writer, case):
    run = run_writer(card, writer, case.rate, case.channels, ["--seconds", "3", *case.args])
    return common_problems(run, 3 * case.rate, underruns=0)


def check_starved(card, writer, case):
    """A writer that stops for a while: the stream goes to XRUN, or with the
    stop threshold at the boundary runs on silent without one."""
    run = run_writer(card, writer, case.rate, case.channels,
                     ["--seconds", "3", "--pause-at", "1", "--pause-for", "0.5", *case.args])
    problems = common_problems(run, 3 * case.rate, underruns=1,
                               epipe=0 if "--never-stop" in case.args else 1)
    if problems and "pause" not in run.marks:
        return problems
    recording = card.read()
    _, gaps, _ = ramp_problems(recording)
    if len(gaps) != 1 or len(recording.underruns) != 1:
        return problems
    (gap_start, gap_length), = gaps
    if recording.underruns[0] != gap_start:
        problems.append(f"the underrun was logged at frame {recording.underruns[0]}, "
                        f"the gap starts at {gap_start}")
    # The gap starts when what was queued at the pause has played, and ends
    # when the writer comes back: the stream restarts with a full buffer, or
    # runs on with the first frames written.
    pause_ns, _, pause_delay = run.marks["pause"]
    expected_start = run.frames_at(pause_ns) + pause_delay
    expected_end = run.frames_at(run.marks["resume"][0])
    for what, frame, expected in (("starts", gap_start, expected_start),
                                  ("ends", gap_start + gap_length, expected_end)):
        off_s = (frame - expected) / run.card_rate
        if abs(off_s) > EDGE_TOLERANCE_S:
            problems.append(f"the gap {what} {off_s * 1000:+.1f} ms away from where the writer "
                            "caused it")
    return problems


def check_nonblocking_drop(card, writer, case):
    """Non-blocking writes waiting in poll(2), then a drop with the buffer full."""
    run = run_writer(card, writer, case.rate, case.channels,
                     ["--seconds", "3", "--nonblock", "--drop", *case.args])
    to_ns, written, queued = run.marks.get("measure_to", [0, 0, 0])
    problems = common_problems(run, written, underruns=0, complete=False)
    if "counts" not in run.marks:
        return problems
    _, eagain, polls, no_pollout, timeouts, eagain_after_pollout = run.marks["counts"]
    period = run.marks["params"][0]
    if not eagain:
        problems.append("no write returned -EAGAIN: the writes did not fill the buffer")
    if timeouts or no_pollout or eagain_after_pollout:
        problems.append(f"of {polls} polls, {timeouts} timed out, {no_pollout} woke without "
                        f"POLLOUT, and {eagain_after_pollout} writes after POLLOUT met -EAGAIN")
    # Each wake-up finds at least avail_min, a period, to write.
    if polls > written / period + 10:
        problems.append(f"{polls} polls for {written // period} periods: the writer spins")
    # The drop discards what was queued, at once.
    sounded = len(ramp_problems(card.read())[2])
    expected = written - queued + (run.marks["dropping"][0] - to_ns) / 1e9 * run.card_rate
    if abs(sounded - expected) / run.card_rate > EDGE_TOLERANCE_S:
        problems.append(f"{sounded} frames sounded; a drop with {queued} queued should have "
                        f"left about {expected:.0f}")
    return problems


def check_killed(card, writer, case):
    """A SIGKILL of the writer keeps what the card played up to it."""
    run = run_writer(card, writer, case.rate, case.channels, ["--seconds", "10"],
                     kill_after_s=1.5)
    if run.status != -signal.SIGKILL:
        return [f"the writer ended with status {run.status}, not by the SIGKILL: {run.stderr}"]
    recording = card.read()
    problems, gaps, _ = ramp_problems(recording)
    if gaps or card.underruns():
        problems.append(f"{card.underruns()} underruns and gaps {gaps[:5]} before the kill")
    missing_s = (run.frames_at(run.killed_ns) - recording.frames) / run.card_rate
    if not -MAX_LEAD_S <= missing_s <= MAX_LAG_S:
        problems.append(f"the recording ends {missing_s * 1000:.1f} ms before the kill")
    return problems


def check_across_opens(card, writer, case):
    """A second open meanwhile is refused; a later one adds to the recording
    at its own time."""
    runs = []
    first = threading.Thread(target=lambda: runs.append(
        run_writer(card, writer, case.rate, case.channels, ["--seconds", "1.5"])))
    first.start()
    time.sleep(0.5)
    refused = subprocess.run([str(writer), "--seconds", "1"], env=card.env, capture_output=True,
                             text=True, timeout=20)
    first.join()
    later = run_writer(card, writer, case.rate, case.channels, ["--seconds", "1"])
    problems = []
    if refused.returncode == 0 or "busy" not in refused.stderr:
        problems.append(f"a second open while the card played did not fail with EBUSY: "
                        f"{refused.returncode} {refused.stderr.strip()[:300]}")
    for run in runs + [later]:
        if run.status != 0 or run.stderr:
            return problems + [f"a writer ended with status {run.status}: {run.stderr.strip()}"]
    recording = card.read()
    left = recording.samples[0::recording.channels]
    second_open = [event.frame for event in card.events() if event.name == "params"][-1]
    opened_s = (later.marks["opened"][1] - card.origin_ns) / 1e9
    if abs(second_open / later.card_rate - opened_s) > EDGE_TOLERANCE_S:
        problems.append(f"the second open set up at {second_open / later.card_rate:.4f} s of the "
                        f"recording, {opened_s:.4f} s after the card was installed")
    firsts = [i for i in range(1, len(left)) if left[i] == ramp_value(0) and not left[i - 1]]
    if len(firsts) != 2 or firsts[1] < second_open:
        problems.append(f"the ramps start at frames {firsts}, not once in each open")
    end_s = ((later.marks["closing"][0] - card.origin_ns) / 1e9)
    if abs(recording.frames / later.card_rate - end_s) > EDGE_TOLERANCE_S:
        problems.append(f"the recording is {recording.frames / later.card_rate:.4f} s long, "
                        f"the last close came {end_s:.4f} s after the card was installed")
    return problems


@dataclasses.dataclass(frozen=True)
class Case:
    name: str
    check: object
    ppm: int = 0
    rate: int = 44100
    channels: int = 2
    across_opens: bool = False
    args: tuple = ()  # for the writer


CASES = [
    Case("steady", check_steady),
    Case("fast", check_steady, ppm=5000),
    Case("slow", check_steady, ppm=-5000),
    Case("mono_48k", check_steady, rate=48000, channels=1),
    # As a sound server writes: non-blocking, through mmap.
    Case("mmap_nonblocking", check_steady, args=("--mmap", "--nonblock")),
    Case("starved", check_starved, ppm=-5000),
    Case("starved_never_stop", check_starved, args=("--never-stop",)),
    Case("nonblocking_drop", check_nonblocking_drop, ppm=5000),
    Case("killed", check_killed),
    Case("across_opens", check_across_opens, across_opens=True),
]


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--card", type=pathlib.Path, required=True)
    parser.add_argument("--writer", type=pathlib.Path, required=True)
    parser.add_argument("cases", nargs="*", help="names of the cases to run; all by default")
    args = parser.parse_args(argv)
    chosen = [case for case in CASES if not args.cases or case.name in args.cases]
    results = {}

    def run_case(case: Case, root: pathlib.Path):
        card = FakeCard(root / case.name, args.card, case.ppm, case.across_opens).install()
        try:
            results[case.name] = [p for p in case.check(card, args.writer, case) if p]
        except Exception as error:  # a broken case must not hide the others
            results[case.name] = [f"{type(error).__name__}: {error}"]

    with tempfile.TemporaryDirectory(prefix="sumbria-card-") as tmp:
        threads = [threading.Thread(target=run_case, args=(case, pathlib.Path(tmp)))
                   for case in chosen]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
    failed = 0
    for case in chosen:
        problems = results.get(case.name, ["did not run"])
        print(f"{case.name}: {'ok' if not problems else 'FAILED: ' + '; '.join(problems)}")
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
