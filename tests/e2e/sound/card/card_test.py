#!/usr/bin/env python3
"""The test card holds to what the sound tests rely on.

    card_test.py --card PATH/libasound_module_pcm_sumbriacard.so --writer PATH/card_writer [CASE...]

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

The writer times each step it reports from both sides, and the card logs
the CLOCK_MONOTONIC time of its frame 0, so every check is between bounds
that hold however the processes were scheduled.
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
# The card plays every few milliseconds, so its recording is usually a few
# behind; a machine busy with other tests may wake it much later at times.
MEDIAN_LAG_S = 0.010
MAX_LAG_S = 0.250
# How far past its bounds an event may land in the recording: the card's
# frames are whole.
SLACK_FRAMES = 2
# The longest the card's thread sleeps between plays.
TICK_S = 0.005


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
    origin_ns: int  # frame 0's time, as the card logged it at the open
    killed: tuple = ()  # monotonic ns before the SIGKILL and after the writer was reaped

    @property
    def card_rate(self) -> float:
        return self.rate * (1 + self.card.ppm / 1e6)

    def frames_at(self, t_ns: int) -> float:
        """Where the card's recording stands at t_ns, by the card's clock."""
        return (t_ns - self.origin_ns) / 1e9 * self.card_rate


def run_writer(card: FakeCard, writer: pathlib.Path, rate: int, channels: int, args=(),
               kill_after_s: float = 0.0) -> Run:
    process = subprocess.Popen(
        [str(writer), "--rate", str(rate), "--channels", str(channels), *args],
        env=card.env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
        text=True)
    sizes = []
    started = time.monotonic()
    killed = ()
    while process.poll() is None:
        if card.recording_path.exists():
            before = time.monotonic_ns()
            size = card.recording_path.stat().st_size
            sizes.append((before, time.monotonic_ns(), size))
        if kill_after_s and time.monotonic() - started > kill_after_s:
            before = time.monotonic_ns()
            process.send_signal(signal.SIGKILL)
            process.wait(timeout=10)
            killed = (before, time.monotonic_ns())
            break
        time.sleep(0.01)
    out, err = process.communicate(timeout=10)
    marks = {}
    for line in out.splitlines():
        name, *numbers = line.split()
        marks[name] = [int(number) for number in numbers]
    # A sanitizer's report is long; its start says what happened.
    err = "\n".join(err.splitlines()[:4])
    opens = [int(event.details[0]) for event in card.events() if event.name == "open"]
    return Run(card, rate, channels, marks, process.returncode, err, sizes,
               opens[-1] if opens else 0, killed)


def ramp_problems(recording):
    """The sounding frames must be the ramp from its start, in order, with
    the second channel the negation of the first. Returns the problems, the
    silent stretches between sounding frames and the sounding frames."""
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


def between_problem(what: str, frame: float, low: float, high: float, rate: float):
    """frame must lie in [low, high], give or take a few frames."""
    if low - SLACK_FRAMES <= frame <= high + SLACK_FRAMES:
        return None
    off_s = (frame - (low if frame < low else high)) / rate
    return f"{what} {abs(off_s) * 1000:.1f} ms {'early' if off_s < 0 else 'late'} in the recording"


def rate_problem(frames: float, shortest_ns: int, longest_ns: int, expected: float, how: str):
    """frames took between shortest_ns and longest_ns to play."""
    fastest, slowest = frames / (shortest_ns / 1e9), frames / (longest_ns / 1e9)
    if slowest / (1 + RATE_TOLERANCE) <= expected <= fastest / (1 - RATE_TOLERANCE):
        return None
    return (f"the card played {slowest:.1f} to {fastest:.1f} frames a second {how}, "
            f"not {expected:.1f}")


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

    opening, opened = run.marks["opened"]
    if not opening <= run.origin_ns <= opened:
        problems.append(f"the card's frame 0 is {(run.origin_ns - opening) / 1e6:.3f} ms into "
                        f"an open of {(opened - opening) / 1e6:.3f} ms")
    # The recording's length at the close is the card's time since the open.
    closing, closed = run.marks["closed"]
    problems.append(rate_problem(recording.frames, closing - run.origin_ns,
                                 closed - run.origin_ns, run.card_rate,
                                 "by the recording's length"))

    # The audio played between two points of the blocking writes, from what
    # was written and what was still queued at each.
    from_before, from_after, from_written, from_delay = run.marks["measure_from"]
    to_before, to_after, to_written, to_delay = run.marks["measure_to"]
    played = (to_written - to_delay) - (from_written - from_delay)
    problems.append(rate_problem(played, to_before - from_after, to_after - from_before,
                                 run.card_rate, "by the writer's blocking writes"))
    problems += growth_problems(run)
    return problems


def growth_problems(run: Run):
    """The recording, looked at while the writer ran, follows the card's clock."""
    frame_bytes = 2 * run.channels
    looks = [(before, after, size // frame_bytes) for before, after, size in run.sizes if size]
    if len(looks) < 10:
        return [f"only {len(looks)} looks at a growing recording"]
    lags = sorted((run.frames_at(before) - frames) / run.card_rate for before, _, frames in looks)
    worst_lead = max(frames - run.frames_at(after) for _, after, frames in looks)
    problems = []
    if lags[len(lags) // 2] > MEDIAN_LAG_S or lags[-1] > MAX_LAG_S:
        problems.append(f"the recording was {lags[len(lags) // 2] * 1000:.1f} ms behind the "
                        f"card's clock on the median, {lags[-1] * 1000:.1f} ms at worst")
    if worst_lead > SLACK_FRAMES:
        problems.append(f"the recording ran {worst_lead} frames ahead of the card's clock")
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
    if "restarted" not in run.marks:
        return problems + ["the writer never saw its stream run again"]
    recording = card.read()
    _, gaps, _ = ramp_problems(recording)
    if len(gaps) != 1 or len(recording.underruns) != 1:
        return problems
    (gap_start, gap_length), = gaps
    if recording.underruns[0] != gap_start:
        problems.append(f"the underrun was logged at frame {recording.underruns[0]}, "
                        f"the gap starts at {gap_start}")
    # The gap starts when what was queued at the pause has played, and ends
    # when the writer is back: with the write that fills the buffer and
    # restarts the stream, or if the card ran on, when it next plays after
    # the first write.
    before, after, _, queued = run.marks["pause"]
    problems.append(between_problem(
        "the gap starts", gap_start, run.frames_at(before) + queued,
        run.frames_at(after) + queued, run.card_rate))
    problems.append(between_problem(
        "the gap ends", gap_start + gap_length, run.frames_at(run.marks["resume"][0]),
        run.frames_at(run.marks["restarted"][0]) + TICK_S * run.card_rate, run.card_rate))
    return problems


def check_nonblocking_drop(card, writer, case):
    """Non-blocking writes waiting in poll(2), then a drop with the buffer full."""
    run = run_writer(card, writer, case.rate, case.channels,
                     ["--seconds", "3", "--nonblock", "--drop", *case.args])
    problems = common_problems(run, 0, underruns=0, complete=False)
    if "counts" not in run.marks:
        return problems
    _, eagain, polls, no_pollout, timeouts, eagain_after_pollout = run.marks["counts"]
    period = run.marks["params"][1]
    to_before, to_after, written, queued = run.marks["measure_to"]
    if not eagain:
        problems.append("no write returned -EAGAIN: the writes did not fill the buffer")
    if timeouts or no_pollout or eagain_after_pollout:
        problems.append(f"of {polls} polls, {timeouts} timed out, {no_pollout} woke without "
                        f"POLLOUT, and {eagain_after_pollout} writes after POLLOUT met -EAGAIN")
    # Each wake-up finds at least avail_min, a period, to write.
    if polls > written / period + 10:
        problems.append(f"{polls} polls for {written // period} periods: the writer spins")
    # The drop discards what was queued, at once: what sounded is what had
    # played when the writer last looked, and what played until the drop.
    dropping, dropped = run.marks["dropped"]
    sounded = len(ramp_problems(card.read())[2])
    played = written - queued
    problems.append(between_problem(
        "the drop came", sounded,
        played + (dropping - to_after) / 1e9 * run.card_rate,
        played + (dropped - to_before) / 1e9 * run.card_rate, run.card_rate))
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
    killing, reaped = run.killed
    problems.append(between_problem(
        "the recording ends", recording.frames,
        run.frames_at(killing) - MAX_LAG_S * run.card_rate, run.frames_at(reaped), run.card_rate))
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
    if {run.origin_ns for run in runs + [later]} != {card.origin_ns}:
        problems.append(f"frame 0 moved from {card.origin_ns} to "
                        f"{[run.origin_ns for run in runs + [later]]}")
    recording = card.read()
    left = recording.samples[0::recording.channels]
    # The card sets up between the end of the open and the writer's report.
    set_up = [event.frame for event in card.events() if event.name == "params"][-1]
    problems.append(between_problem(
        "the second open set up", set_up, later.frames_at(later.marks["opened"][1]),
        later.frames_at(later.marks["params"][0]), later.card_rate))
    firsts = [i for i in range(1, len(left)) if left[i] == ramp_value(0) and not left[i - 1]]
    if len(firsts) != 2 or firsts[1] < set_up:
        problems.append(f"the ramps start at frames {firsts}, not once in each open")
    closing, closed = later.marks["closed"]
    problems.append(between_problem("the recording ends", recording.frames,
                                    later.frames_at(closing), later.frames_at(closed),
                                    later.card_rate))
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
