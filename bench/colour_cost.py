#!/usr/bin/env python3
"""What colour costs a paced run, scene by scene: the built intro plays the
map pan, the running man and 100 frames of the title scene with and without
--color=always (on a 256-colour terminal's sequences), at 25 and at 50
frames a second, its frames read from a pipe as a terminal would take them,
and its CPU time read from the kernel's per-thread counters from its first
frame on, as each scene ends. Plain and coloured runs take turns, five of
each, and their medians are compared, so that what the rest of the machine
does weighs on both alike. Prints one Markdown table, and the budget's line:
at 200x60 and 50 frames a second, the map pan in colour is to cost at most
1.5 times the plain one's CPU.

    colour_cost.py INTRO [--quick]
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile

SCENES = (("map pan", 200), ("running man", 150), ("title", 100))
BANNER_NEWLINES = 5
RATES = (25, 50)
SIZES = ((80, 25), (200, 60))
BUDGET = 1.5


def cpu_ns(pid):
    """The process's CPU time so far, every thread's, in nanoseconds."""
    total = 0
    for task in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{task}/schedstat") as stat:
                total += int(stat.read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total


def play(intro, columns, rows, fps, colour, scale):
    """CPU seconds and bytes of each scene's frames."""
    counts = [max(1, frames // scale) for _, frames in SCENES]
    total = sum(counts)
    env = dict(os.environ, TERM="xterm-256color", COLORTERM="")
    with tempfile.TemporaryDirectory(prefix="sumbria-colour-") as folder:
        process = subprocess.Popen(
            [intro, f"--data={pathlib.Path(intro).parent}", "--no-music", "--seed=1",
             f"--size={columns}x{rows}", f"--fps={fps}", f"--frames={total}",
             f"--color={'always' if colour else 'never'}"],
            cwd=folder, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE)
        # A scene's frames are over when the next frame's leading newline
        # comes; the first frame's starts them, once the program has loaded.
        ends = [BANNER_NEWLINES + 1]
        shown = 0
        for count in counts:
            shown += count
            ends.append(BANNER_NEWLINES + shown * rows + 1)
        ends[-1] -= 1
        newlines, read, marks = 0, 0, []
        while ends:
            chunk = os.read(process.stdout.fileno(), 1 << 16)
            if not chunk:
                break
            read += len(chunk)
            newlines += chunk.count(b"\n")
            while ends and newlines >= ends[0]:
                marks.append((cpu_ns(process.pid), read))
                ends.pop(0)
        process.stdout.read()
        process.wait()
    costs, before = [], marks.pop(0)
    for count, mark in zip(counts, marks):
        costs.append(((mark[0] - before[0]) / 1e9 / count, (mark[1] - before[1]) / count))
        before = mark
    return costs


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("intro")
    parser.add_argument("--quick", action="store_true", help="a tenth of the frames, one run each")
    args = parser.parse_args()
    args.intro = str(pathlib.Path(args.intro).resolve())
    scale, turns = (10, 1) if args.quick else (1, 5)
    print("| each frame | plain: CPU, bytes | colour: CPU, bytes | CPU ratio |")
    print("|---|---|---|---|")
    budget = None
    for fps in RATES:
        for columns, rows in SIZES:
            runs = {False: [], True: []}
            for _ in range(turns):
                for colour in (False, True):
                    runs[colour].append(play(args.intro, columns, rows, fps, colour, scale))
            plain, coloured = (
                [(statistics.median(run[scene][0] for run in runs[colour]),
                  statistics.median(run[scene][1] for run in runs[colour]))
                 for scene in range(len(SCENES))]
                for colour in (False, True))
            for (name, _), (plain_cpu, plain_bytes), (cpu, size) in zip(SCENES, plain, coloured):
                print(f"| {name}, {columns}x{rows}, {fps} fps | {plain_cpu * 1e6:.0f} us, {plain_bytes:.0f} B "
                      f"| {cpu * 1e6:.0f} us, {size:.0f} B | **{cpu / plain_cpu:.2f}x** |")
                if (name, columns, rows, fps) == ("map pan", 200, 60, 50):
                    budget = cpu / plain_cpu
    print()
    print(f"The map pan in colour at 200x60 and 50 fps: {budget:.2f}x the plain run's CPU, "
          f"{'within' if budget <= BUDGET else 'over'} the budget of {BUDGET}x.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
