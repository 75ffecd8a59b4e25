#!/usr/bin/env python3
"""What --record costs: the built intro plays 300 frames at 80x25 and 50
frames a second, silent and seeded, into a pipe that is read as a terminal
would take it, with and without a recording (each into a fresh folder, so
that no older file is replaced). The two take turns, sixteen times each,
the first of each pair alternating; each run's CPU time, user and system,
comes from the kernel when it ends. Prints one Markdown table row for bench/run's
table: the least CPU of each, held to the budget, the medians, and the
median of the sixteen pairs' own ratios.

The least is what is compared: on a shared VM the same run's CPU time
varies by half from one run to the next, and only ever upwards (other
guests' work, a vCPU taken away, caches emptied), so the medians of a few
runs differ by more than the recording costs, while the least of each comes
out alike run after run. A pair's two runs go one after the other, so the
median of their ratios is the second figure to trust.

    record_cost.py INTRO [--quick]
"""

import argparse
import os
import pathlib
import statistics
import subprocess
import sys
import tempfile

COLUMNS, ROWS, RATE = 80, 25, 50
TARGET = 1.10


def play(intro, frames, record, costs):
    """Runs the intro to its end and appends its CPU seconds to costs."""
    with tempfile.TemporaryDirectory(prefix="sumbria-record-cost-") as folder:
        args = [intro, f"--data={pathlib.Path(intro).parent}", f"--size={COLUMNS}x{ROWS}",
                f"--fps={RATE}", "--seed=1", "--no-music", f"--frames={frames}"]
        if record:
            args.append(f"--record={folder}/show.cast")
        process = subprocess.Popen(args, cwd=folder, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE)
        while process.stdout.read1(1 << 16):
            pass
        _, status, usage = os.wait4(process.pid, 0)
        process.stdout.close()
        if status != 0:
            sys.exit(f"record_cost: the intro ended with {status}")
        costs.append(usage.ru_utime + usage.ru_stime)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("intro")
    parser.add_argument("--quick", action="store_true", help="50 frames, one pair of runs")
    args = parser.parse_args()
    intro = str(pathlib.Path(args.intro).resolve())
    frames, pairs = (50, 1) if args.quick else (300, 16)
    plain, recorded = [], []
    for pair in range(pairs):
        order = ((False, plain), (True, recorded))
        for record, costs in order if pair % 2 == 0 else reversed(order):
            play(intro, frames, record, costs)
    least = min(recorded) / min(plain)
    median = statistics.median(recorded) / statistics.median(plain)
    paired = statistics.median(r / p for r, p in zip(recorded, plain))
    print(f"| {frames} frames at {RATE} fps, {COLUMNS}x{ROWS}, --record: CPU, the least of "
          f"{pairs} runs | {min(recorded) * 1e3:.1f} ms | without it {min(plain) * 1e3:.1f} ms "
          f"| **{least:.2f}x** (medians {statistics.median(recorded) * 1e3:.1f} ms and "
          f"{statistics.median(plain) * 1e3:.1f} ms: {median:.2f}x; pairs {paired:.2f}x) "
          f"| at most {TARGET:.1f}x |")
    return 0


if __name__ == "__main__":
    sys.exit(main())
