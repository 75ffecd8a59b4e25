#!/usr/bin/env python3
"""Measures what the map pan shows a viewer, from the built intro's own frames.

    tools/measure_map.py [--intro build/bin/intro] [--data build/bin] [--check]

For each screen size and each of 20 seeds the intro plays its 200 map frames
(silent, as fast as it can) and every frame is read as a person would read
it. A frame is counted when it shows

  * a whole name: a name written on the map (letters, with single spaces,
    dots, apostrophes or hyphens between them) of which no letter is cut off
    by the screen's edge;
  * neither a name nor a coastline: nothing whole to read and none of the
    coast's characters _ - ( ) / \\, so nothing tells where one is;
  * nearly all one character: one character fills nine tenths or more;
  * the map's edge: any cell that the map does not cover.

To know where the map lies in each frame, the pan is worked out here as the
program does it (the C library's rand() for the start phases, the wave table
from its single-precision sine) and every frame the program printed is
checked against the map drawn at that place, so the figures cannot be those
of some other framing. With --check it fails unless the aims are met: at
80x25 three frames in four with a whole name and one in ten at most with
neither; at 132x43 and 200x60, 95 in 100 with a name; no frame, at any size,
with the map's edge.
"""

import argparse
import collections
import ctypes
import ctypes.util
import pathlib
import re
import struct
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SIZES = ((80, 25), (80, 24), (80, 50), (40, 24), (132, 43), (200, 60))
SEEDS = range(1, 21)
FRAMES = 200
WAVE_SIZE = 1024
COLUMN_STEP, ROW_STEP = 6, 4
COAST = set("_-()/\\")
# Letters, with single spaces, dots, apostrophes or hyphens inside a name.
NAME = re.compile(r"[A-Za-z](?:[.'-]?(?: [.'-]?)?[A-Za-z])*\.?")
ONE_CHARACTER = 0.9
# (columns, rows): least share of frames with a whole name, most share with
# neither a name nor a coast.
AIMS = {(80, 25): (0.75, 0.10), (132, 43): (0.95, None), (200, 60): (0.95, None)}


def wave_table():
    """The program's table: 32767 sin(2 pi k / 1024) + 0.5, floored, in
    single precision for the first quarter and mirrored for the rest."""
    libm = ctypes.CDLL(ctypes.util.find_library("m"))
    libm.sinf.restype = ctypes.c_float
    libm.sinf.argtypes = [ctypes.c_float]

    def f32(x):
        return struct.unpack("f", struct.pack("f", x))[0]

    two_pi = f32(6.28318530717958647692)
    quarter = []
    for k in range(256):
        angle = f32(f32(two_pi * f32(k)) / 1024.0)
        value = f32(f32(32767.0 * libm.sinf(angle)) + 0.5)
        quarter.append(int(value // 1))
    table = quarter + [quarter[511 - k] for k in range(256, 512)]
    return table + [-v for v in table]


def start_phases(seed):
    libc = ctypes.CDLL(ctypes.util.find_library("c"))
    libc.srand(ctypes.c_uint(seed))
    return libc.rand() % WAVE_SIZE, libc.rand() % WAVE_SIZE


def half_difference(a, b):
    """(a - b) / 2, truncated towards zero as C divides."""
    d = a - b
    return d // 2 if d >= 0 else -((-d) // 2)


def names_on_map(lines):
    """Every name written on the map: (row, first column, last column)."""
    return [(r, m.start(), m.end() - 1) for r, line in enumerate(lines)
            for m in NAME.finditer(line) if sum(ch.isalpha() for ch in m.group()) >= 3]


def play(intro, data, columns, rows, seed):
    """The map frames the intro printed, each a list of rows."""
    command = [str(intro), f"--data={data}", f"--size={columns}x{rows}", "--fps=1000000",
               "--no-music", f"--seed={seed}", f"--frames={FRAMES}"]
    out = subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout
    size = rows * columns  # a newline, then the rows of columns - 1 cells joined by newlines
    body = out[len(out) - FRAMES * size - (1 if out.endswith(b"\n") else 0):]
    frames = []
    for f in range(FRAMES):
        chunk = body[f * size:(f + 1) * size]
        frames.append(chunk[1:].decode("latin-1").split("\n"))
    return frames


def measure(intro, data, columns, rows, wave, map_lines, names):
    counts = collections.Counter()
    map_width = max(len(line) for line in map_lines)
    map_height = len(map_lines) + 1  # the program counts the empty line after the last newline
    for seed in SEEDS:
        column_phase, row_phase = start_phases(seed)
        for f, shown in enumerate(play(intro, data, columns, rows, seed)):
            left = half_difference(columns, map_width) + (wave[column_phase] >> 8)
            top = half_difference(rows, map_height) + (wave[row_phase] >> 8)
            column_phase = (column_phase + COLUMN_STEP) % WAVE_SIZE
            row_phase = (row_phase + ROW_STEP) % WAVE_SIZE
            expected = []
            edge = False
            for y in range(rows):
                r = y - top
                line = map_lines[r] if 0 <= r < len(map_lines) else ""
                cells = "".join(line[x - left] if 0 <= x - left < len(line) else " "
                                for x in range(columns - 1))
                edge = edge or not (0 <= r < len(map_lines) and left <= 0
                                    and left + len(line) >= columns - 1)
                expected.append(cells)
            if shown != expected:
                sys.exit(f"measure_map: frame {f} of seed {seed} at {columns}x{rows} is not the map "
                         f"drawn at column {left}, row {top}; the pan's model is wrong")
            whole = any(0 <= r + top < rows and first + left >= 0 and last + left < columns - 1
                        for r, first, last in names)
            text = "".join(shown)
            common = collections.Counter(text).most_common(1)[0][1]
            counts["frames"] += 1
            counts["name"] += whole
            counts["neither"] += not whole and not (COAST & set(text))
            counts["one character"] += common >= ONE_CHARACTER * len(text)
            counts["edge"] += edge
    return counts


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--intro", type=pathlib.Path, default=ROOT / "build" / "bin" / "intro")
    parser.add_argument("--data", type=pathlib.Path, default=ROOT / "build" / "bin")
    parser.add_argument("--check", action="store_true", help="fail unless the aims are met")
    parser.add_argument("--size", action="append", help="measure only this screen (WxH); repeatable")
    args = parser.parse_args()
    map_lines = (args.data / "WorldMap.txt").read_bytes().decode("latin-1").split("\n")[:-1]
    names = names_on_map(map_lines)
    wave = wave_table()
    failures = []
    print("| screen | frames | a whole name | neither a name nor a coast | nearly one character "
          "| the map's edge |")
    print("|---|---:|---:|---:|---:|---:|")
    sizes = [tuple(map(int, size.split("x"))) for size in args.size] if args.size else SIZES
    for columns, rows in sizes:
        c = measure(args.intro, args.data, columns, rows, wave, map_lines, names)
        n = c["frames"]

        def share(key):
            return f"{c[key]} ({100 * c[key] / n:.1f} %)"

        print(f"| {columns}x{rows} | {n} | {share('name')} | {share('neither')} "
              f"| {share('one character')} | {share('edge')} |")
        least_named, most_neither = AIMS.get((columns, rows), (None, None))
        if least_named is not None and c["name"] < least_named * n:
            failures.append(f"{columns}x{rows}: fewer than {least_named:.0%} of frames show a whole name")
        if most_neither is not None and c["neither"] > most_neither * n:
            failures.append(f"{columns}x{rows}: more than {most_neither:.0%} of frames show "
                            "neither a name nor a coast")
        if c["edge"]:
            failures.append(f"{columns}x{rows}: {c['edge']} frames show the map's edge")
    if args.check and failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
