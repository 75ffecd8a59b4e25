#!/usr/bin/env python3
"""What an output that plays in real time says it holds, on one sound path.

    held_test.py --probe PATH --card PLUGIN NAME

The music player holds the music to the system's clock whenever its output
says it holds none of what it has just taken, as alsa-lib's null device does
(program.no_sound_output checks that one). An output that plays in real time
must therefore say it holds something after every write, and what it says
must be frames: no more than its buffer, and the rest of what it took no
more than it can have played in the time gone by.

held_probe writes silence to the path's output (PulseAudio's on every path
but alsa, ALSA's there) for a few seconds and prints, after every write, the
time, the frames written and the frames held.
"""

import argparse
import pathlib
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import e2e  # noqa: E402
import sound_paths  # noqa: E402
import sound_rig  # noqa: E402

RUN_S = 3.0
# No output here holds more: PulseAudio's stream 400 ms, ALSA's card 500 ms.
MAX_HELD_S = 1.0
# The server takes audio from the stream in steps, and counts what it asks
# for again once a step has gone: what it has played may be ahead of the
# clock by a step.
MAX_AHEAD_S = 0.25


def check(lines: list) -> list:
    rate = sound_rig.RATE
    problems = []
    if len(lines) < 20:
        return [f"only {len(lines)} writes"]
    for elapsed_us, written, held in lines:
        played = written - held
        if held <= 0:
            problems.append(f"holds {held} frames after {written} written at {elapsed_us} us")
        elif held > MAX_HELD_S * rate:
            problems.append(f"holds {held} frames, more than {MAX_HELD_S} s of them")
        elif played > (elapsed_us / 1e6 + MAX_AHEAD_S) * rate:
            problems.append(f"says it played {played} frames in {elapsed_us} us")
        if len(problems) >= 5:
            break
    return problems


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--probe", type=pathlib.Path, required=True)
    parser.add_argument("--card", type=pathlib.Path, help="the fake card's alsa-lib plugin")
    parser.add_argument("name", choices=sound_paths.NAMES)
    args = parser.parse_args(argv)
    e2e.begin(*sound_paths.tools(args.name))
    output = "alsa" if args.name == "alsa" else "pulse"
    with tempfile.TemporaryDirectory(prefix="sumbria-held-") as tmp:
        path = sound_paths.make(args.name, pathlib.Path(tmp) / "path", args.card)
        try:
            path.start()
            probe = subprocess.run([str(args.probe.resolve()), output, str(RUN_S)], env=path.env,
                                   stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                   timeout=RUN_S + 30)
        finally:
            path.stop()
    if probe.returncode != 0:
        print(f"FAILED: held_probe ended with status {probe.returncode}: {probe.stderr}",
              file=sys.stderr)
        return 1
    lines = [tuple(int(field) for field in line.split()) for line in probe.stdout.splitlines()]
    helds = [held for _, _, held in lines]
    if helds:
        print(f"{args.name}: {len(lines)} writes in {lines[-1][0] / 1e6:.2f} s; held "
              f"{min(helds)} to {max(helds)} frames")
    problems = check(lines)
    return e2e.finish(problems)


if __name__ == "__main__":
    sys.exit(main())
