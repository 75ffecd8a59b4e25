#!/usr/bin/env python3
"""The built intro's music through a real sound server, recorded and measured.

    music_test.py --intro PATH --module-maker PATH rate FPS
    music_test.py --intro PATH --module-maker PATH restarts
    music_test.py --intro PATH --module-maker PATH server-killed

`rate FPS` plays the intro for 8 s at FPS frames per second with a steady
tone module of 2.5 s and asserts on the recording of the null sink's monitor,
past the first two seconds: at most 1 % of the 10 ms windows are silent and no
silence lasts longer than 30 ms. The tone cannot sound longer than its song,
so sound past two song lengths proves that the song was loaded again at least
twice, and the 30 ms bound holds at each restart too. The frames keep their
pace, and standard error stays empty.

`restarts` does the same at 25 fps with a song of 0.5 s for 12 s: any audio
the player loses track of at a restart adds up until the output is full and
its writes block, which slows the frames long before it can be heard.

`server-killed` kills the sound server in the middle of a run: the intro must
keep writing frames at its pace, neither hang nor crash, say nothing, and end
only when the test kills it.

`no-listener` plays at 25 fps with nobody recording: the null sink then takes
its audio 105 ms at a time, and each write of libmikmod's PulseAudio driver
blocks until the next step. The frames must keep their pace all the same.

Each run has its own server, sink and folder, so runs may go in parallel.
"""

import argparse
import pathlib
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import sound_rig  # noqa: E402
from sound_rig import Intro, PulseServer, Recorder  # noqa: E402

SETTLE_S = 2.0  # process start, dialogue, the server's first buffering
TAIL_S = 0.5  # the last sound before the kill may not have reached the monitor
# The recorder's stream may lag the run by its latency and a busy machine's
# scheduling; a recording this much short still covers the run.
MAX_MISSING_WINDOWS = 25
MAX_SILENT_FRACTION = 0.01
MAX_GAP_S = 0.030
# The recorder asks for a short latency, so the null sink takes audio in small
# steps and the recording follows the run closely enough to measure it.
RECORDER_LATENCY_MS = 20
# The frames may run a little slow on a loaded machine, never fast.
PACE_RANGE = (0.85, 1.05)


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


def check_rate(args, root: pathlib.Path, fps: int, module_s: float, run_s: float):
    run = sound_rig.play(args.intro, root, fps, run_s, RECORDER_LATENCY_MS,
                         args.module_maker, module_s)
    silence = sound_rig.measure_silence(run, SETTLE_S, TAIL_S)
    # The second half: by then a player that loses track of its output at
    # each restart has filled it up.
    begin, end = max(SETTLE_S, run_s / 2), run_s - 0.2
    pace = run.intro.frames_per_second(begin, end)
    onset = "nowhere" if silence.onset_s is None else f"{silence.onset_s:.3f} s"
    print(f"{fps} fps, {module_s} s song: sound from {onset}; {silence.silent} of "
          f"{silence.windows} windows silent; {len(silence.gaps)} silences, the longest "
          f"{1000 * silence.longest_s:.1f} ms; {pace:.2f} frames per second from {begin:.0f} s on")
    for at, length in sorted(silence.gaps, key=lambda gap: -gap[1])[:5]:
        print(f"  silence at {at:7.3f} s for {1000 * length:5.1f} ms")

    problems = ending_problems(run.intro, run.exited, run.status)
    problems.append(pace_problem(pace, fps, "with the music playing"))
    measured_s = run_s - TAIL_S - SETTLE_S
    if silence.onset_s is None or silence.onset_s > SETTLE_S:
        problems.append("no sound within the first two seconds")
    elif silence.windows < measured_s * 100 - MAX_MISSING_WINDOWS:
        problems.append(f"the recording holds only {silence.windows} windows of the run")
    else:
        if run_s - TAIL_S < silence.onset_s + 2 * module_s + 0.1:
            problems.append("the measured part is too short to hold two restarts of the song")
        if silence.silent > MAX_SILENT_FRACTION * silence.windows:
            problems.append(f"{silence.silent} of {silence.windows} windows are silent")
        if silence.longest_s > MAX_GAP_S:
            problems.append(f"a silence of {1000 * silence.longest_s:.1f} ms")
    return problems


def play_on_server(args, root: pathlib.Path, fps: int, meanwhile):
    """Plays the intro on a sound server of its own, calls meanwhile(server,
    intro), then kills the intro and stops the server. Returns the intro, its
    exit status if it ended by itself meanwhile, and how it ended at last."""
    server = PulseServer(root / "pulse")
    intro = None
    exited = status = None
    try:
        server.start()
        folder = root / "play"
        sound_rig.stage_intro_folder(folder, args.intro.parent, args.module_maker, 2.5)
        intro = Intro(args.intro, folder, fps, server.env)
        meanwhile(server, intro)
        exited = intro.process.poll()
    finally:
        if intro:
            status = intro.kill()
        server.stop()
    return intro, exited, status


def check_server_killed(args, root: pathlib.Path):
    fps = 25
    killed = {}

    def kill_the_server(server, intro):
        recorder = Recorder(server, root / "monitor.raw", RECORDER_LATENCY_MS)
        time.sleep(3.0)
        server.kill()
        killed["at"] = time.monotonic() - intro.started
        recorder.stop()
        time.sleep(5.0)

    intro, exited, status = play_on_server(args, root, fps, kill_the_server)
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
    intro, exited, status = play_on_server(args, root, fps, lambda *_: time.sleep(run_s))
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
    sub = parser.add_subparsers(dest="case", required=True)
    sub.add_parser("rate").add_argument("fps", type=int)
    sub.add_parser("restarts")
    sub.add_parser("server-killed")
    sub.add_parser("no-listener")
    args = parser.parse_args(argv)
    args.intro = args.intro.resolve()

    missing = [tool for tool in ("pulseaudio", "pactl", "parec") if not shutil.which(tool)]
    if missing:
        print(f"FAILED: {', '.join(missing)} not found; tools/setup test installs them",
              file=sys.stderr)
        return 1
    # ctest ends a test that runs too long with a signal: stop the server first.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped by SIGTERM"))
    with tempfile.TemporaryDirectory(prefix="sumbria-sound-") as tmp:
        root = pathlib.Path(tmp)
        if args.case == "rate":
            problems = check_rate(args, root, args.fps, module_s=2.5, run_s=8.0)
        elif args.case == "restarts":
            problems = check_rate(args, root, 25, module_s=0.5, run_s=12.0)
        elif args.case == "server-killed":
            problems = check_server_killed(args, root)
        else:
            problems = check_no_listener(args, root)
    problems = [problem for problem in problems if problem]
    if problems:
        print("FAILED: " + "; ".join(problems), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
