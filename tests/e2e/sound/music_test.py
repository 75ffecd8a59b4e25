#!/usr/bin/env python3
"""The built intro's music on the sound paths users have, recorded and measured.

    music_test.py --intro PATH --module-maker PATH --card PLUGIN CASE ...

    path NAME [--ppm N] [--seconds S] [--module-seconds M] [--module-mib B] [--max-gap-ms G]
    rate FPS
    server-killed
    no-listener

`path NAME` plays the intro at 25 fps on one sound path (sound_paths.py:
pulse, pipewire, alsa, pulse_card) for S seconds (10) with a steady tone
module of M seconds (2.5), and asserts on the recording past the first two
seconds: at most 0.5 % of the 10 ms windows silent, no silence longer than G
ms (20), sound past two song lengths (so the song was loaded again at least
twice, and the bound holds at each restart), no underrun of a card on the
way, the frames at their pace and standard error empty. A short song (0.56 s)
restarts every half second: there the bound is 5 ms, and any audio a restart
loses or adds shows. --module-mib makes the song's one sample B MiB long:
the next copy of a module that large must be ready when the song ends, or
its loading is heard as a silence at each restart. --ppm runs the card that fast (or slow, negative) of the
system's clock; over a minute a player paced by the wrong clock drains the
card or overfills it, and the CPU of the last 15 s must stay within twice
that of the first 15 s (no spinning on a full device).

`rate FPS` does the same on PulseAudio at another frame rate.

`server-killed` kills the sound server in the middle of a run: the intro
must keep writing frames at its pace, neither hang nor crash, say nothing,
and end only when the test kills it.

`no-listener` plays at 25 fps on PulseAudio with nobody recording: the null
sink then takes its audio 105 ms at a time, and each write blocks until the
next step. The frames must keep their pace all the same.

Each run has its own servers, card and folder, so runs may go in parallel.
"""

import argparse
import pathlib
import signal
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import e2e  # noqa: E402
import sound_paths  # noqa: E402
import sound_rig  # noqa: E402
from sound_rig import Intro  # noqa: E402

SETTLE_S = 2.0  # process start, dialogue, the output's first buffering
TAIL_S = 0.5  # the last sound before the kill may not have reached the recording
# The recording may lag the run by its latency and a busy machine's
# scheduling; a recording this much short still covers the run.
MAX_MISSING_WINDOWS = 25
MAX_SILENT_FRACTION = 0.005
# The frames may run a little slow on a loaded machine, never fast.
PACE_RANGE = (0.85, 1.05)
# Where the CPU of a long run is looked at: its first and its last 15 s.
CPU_SPANS = ((2.0, 17.0), (-16.0, -1.0))
MAX_CPU_GROWTH = 2.0


def pace_problem(pace: float, fps: int, what: str):
    expected = 1 / sound_rig.frame_period_s(fps)
    low, high = PACE_RANGE
    if not low * expected <= pace <= high * expected:
        return f"{pace:.2f} frames per second {what}, not about {expected:.2f}"
    return None


def ending_problems(intro: Intro, exited, status):
    problems = []
    if exited is not None:
        problems.append(f"the intro ended by itself with status {exited}")
    elif status != -signal.SIGKILL:
        problems.append(f"the intro ended with status {status}, not by the test's SIGKILL")
    err = intro.error_text()
    if err:
        problems.append(f"standard error was not empty:\n{err}")
    return problems


def cpu_problems(run, run_s: float):
    marks = dict(run.cpu_marks)
    (first_from, first_to), (last_from, last_to) = CPU_SPANS
    last_from, last_to = run_s + last_from, run_s + last_to
    if not all(at in marks for at in (first_from, first_to, last_from, last_to)):
        return ["the intro's CPU could not be looked at"]
    first = marks[first_to] - marks[first_from]
    last = marks[last_to] - marks[last_from]
    print(f"CPU: {first:.3f} s from {first_from:.0f} to {first_to:.0f} s, "
          f"{last:.3f} s from {last_from:.0f} to {last_to:.0f} s")
    # What this looks for is work that grows as the run goes on (a write that
    # spins while a slow card is full, a song reloaded again and again),
    # which costs seconds; tens of milliseconds either way are the machine's
    # other work, which a test running beside others always meets.
    if last > MAX_CPU_GROWTH * first + 0.1:
        return [f"the CPU of the last 15 s ({last:.3f} s) is more than twice that of the "
                f"first ({first:.3f} s)"]
    return []


def check_path(args, root: pathlib.Path, name: str, fps: int, module_s: float, run_s: float,
               max_gap_s: float, ppm: int = 0, module_mib: int = 0):
    path = sound_paths.make(name, root / "path", args.card, ppm)
    long_run = run_s >= 45
    cpu_at = []
    if long_run:
        (first_from, first_to), (last_from, last_to) = CPU_SPANS
        cpu_at = [first_from, first_to, run_s + last_from, run_s + last_to]
    run = sound_rig.play(args.intro, path, root, fps, run_s, args.module_maker, module_s,
                         cpu_at_s=cpu_at, module_mib=module_mib)
    silence = sound_rig.measure_silence(run, SETTLE_S, TAIL_S)
    # The second half: by then a player that loses track of its output at
    # each restart has filled it up.
    begin, end = max(SETTLE_S, run_s / 2), run_s - 0.2
    pace = run.intro.frames_per_second(begin, end)
    onset = "nowhere" if silence.onset_s is None else f"{silence.onset_s:.3f} s"
    drift = f", the card {ppm:+d} ppm" if ppm else ""
    size = f" of {module_mib} MiB" if module_mib else ""
    print(f"{name}{drift}, {fps} fps, {module_s} s song{size}, {run_s:.0f} s: sound from {onset}; "
          f"{silence.silent} of {silence.windows} windows silent; {len(silence.gaps)} silences, "
          f"the longest {1000 * silence.longest_s:.1f} ms; {run.underruns} underruns; "
          f"{pace:.2f} frames per second from {begin:.0f} s on")
    for at, length in sorted(silence.gaps, key=lambda gap: -gap[1])[:5]:
        print(f"  silence at {at:7.3f} s for {1000 * length:5.1f} ms")

    problems = ending_problems(run.intro, run.exited, run.status)
    problems.append(pace_problem(pace, fps, "with the music playing"))
    # A card's recording counts the card's time, which a slow card has less of.
    measured_s = (run_s - TAIL_S - SETTLE_S) * (1 + ppm / 1e6)
    if silence.onset_s is None or silence.onset_s > SETTLE_S:
        problems.append("no sound within the first two seconds")
    elif silence.windows < measured_s * 100 - MAX_MISSING_WINDOWS:
        problems.append(f"the recording holds only {silence.windows} windows of the run")
    else:
        if run_s - TAIL_S < silence.onset_s + 2 * module_s + 0.1:
            problems.append("the measured part is too short to hold two restarts of the song")
        if silence.silent > MAX_SILENT_FRACTION * silence.windows:
            problems.append(f"{silence.silent} of {silence.windows} windows are silent")
        if silence.longest_s > max_gap_s:
            problems.append(f"a silence of {1000 * silence.longest_s:.1f} ms")
    if run.underruns:
        problems.append(f"the card ran dry {run.underruns} times")
    if long_run:
        problems += cpu_problems(run, run_s)
    return problems


def play_on_pulse(args, root: pathlib.Path, fps: int, meanwhile):
    """Plays the intro on a PulseAudio server of its own, calls
    meanwhile(path, intro), then kills the intro and stops the server.
    Returns the intro, its exit status if it ended by itself meanwhile, and
    how it ended at last."""
    path = sound_paths.make("pulse", root / "path")
    intro = None
    exited = status = None
    try:
        path.start()
        folder = root / "play"
        sound_rig.stage_intro_folder(folder, args.intro.parent, args.module_maker, 2.5)
        intro = Intro(args.intro, folder, fps, path.env)
        meanwhile(path, intro)
        exited = intro.process.poll()
    finally:
        if intro:
            status = intro.kill()
        path.stop()
    return intro, exited, status


def check_server_killed(args, root: pathlib.Path):
    fps = 25
    killed = {}

    def kill_the_server(path, intro):
        recorder = path.recorder(root)
        time.sleep(3.0)
        path.kill_server()
        killed["at"] = time.monotonic() - intro.started
        recorder.stop()
        time.sleep(5.0)

    intro, exited, status = play_on_pulse(args, root, fps, kill_the_server)
    killed_s = killed["at"]
    before = intro.frames_per_second(1.0, killed_s)
    after = intro.frames_per_second(killed_s + 1.0, killed_s + 5.0)
    print(f"{before:.2f} frames per second before the server was killed, {after:.2f} after; "
          f"the intro ended with status {status}")
    problems = ending_problems(intro, exited, status)
    problems.append(pace_problem(before, fps, "before the server was killed"))
    problems.append(pace_problem(after, fps, "after the server was killed"))
    return problems


def check_no_listener(args, root: pathlib.Path):
    fps, run_s = 25, 8.0
    intro, exited, status = play_on_pulse(args, root, fps, lambda *_: time.sleep(run_s))
    pace = intro.frames_per_second(run_s / 2, run_s - 0.2)
    print(f"{pace:.2f} frames per second with nobody listening; "
          f"the intro ended with status {status}")
    problems = ending_problems(intro, exited, status)
    problems.append(pace_problem(pace, fps, "with nobody listening"))
    return problems


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--intro", type=pathlib.Path, required=True,
                        help="the built intro, with its pictures beside it")
    parser.add_argument("--module-maker", type=pathlib.Path, required=True,
                        help="make_steady_module.py")
    parser.add_argument("--card", type=pathlib.Path,
                        help="the fake card's alsa-lib plugin, for the card paths")
    sub = parser.add_subparsers(dest="case", required=True)
    on_path = sub.add_parser("path")
    on_path.add_argument("name", choices=sound_paths.NAMES)
    on_path.add_argument("--ppm", type=int, default=0)
    on_path.add_argument("--seconds", type=float, default=10.0)
    on_path.add_argument("--module-seconds", type=float, default=2.5)
    on_path.add_argument("--module-mib", type=int, default=0)
    on_path.add_argument("--max-gap-ms", type=float, default=20.0)
    sub.add_parser("rate").add_argument("fps", type=int)
    sub.add_parser("server-killed")
    sub.add_parser("no-listener")
    args = parser.parse_args(argv)
    args.intro = args.intro.resolve()

    name = args.name if args.case == "path" else "pulse"
    e2e.begin(*sound_paths.tools(name))
    with tempfile.TemporaryDirectory(prefix="sumbria-sound-") as tmp:
        root = pathlib.Path(tmp)
        if args.case == "path":
            problems = check_path(args, root, args.name, 25, args.module_seconds, args.seconds,
                                  args.max_gap_ms / 1000, args.ppm, args.module_mib)
        elif args.case == "rate":
            problems = check_path(args, root, "pulse", args.fps, 2.5, 8.0, 0.020)
        elif args.case == "server-killed":
            problems = check_server_killed(args, root)
        else:
            problems = check_no_listener(args, root)
        problems = [problem for problem in problems if problem]
        if problems:
            show_logs(root)
    return e2e.finish(problems)


def show_logs(root: pathlib.Path):
    """The end of every server's, recorder's and card's log, for a failure
    that only a busy machine shows."""
    for log in sorted(root.rglob("*.log")):
        lines = log.read_text(errors="replace").splitlines()[-15:]
        print(f"--- the end of {log.relative_to(root)}:")
        for line in lines:
            print(f"    {line}")


if __name__ == "__main__":
    sys.exit(main())
