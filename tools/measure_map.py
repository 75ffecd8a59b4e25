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
  * more than half one texture: one character other than the blank fills
    more than half of it, the land drawn as a carpet;
  * a name twice: a name, or a degree figure such as 70N, shown whole more
    than once;
  * the map's edge: any cell that the map does not cover.

It also gives the share of all the frames' cells that hold a texture
character (: " = & # ^, what covers the land), and the frames that show no
whole name nor any coast.

To know where the map lies in each frame, the pan is worked out here as the
program does it (the C library's rand() for the start phases, the wave table
from its single-precision sine) and every frame the program printed is
checked against the map drawn at that place, so the figures cannot be those
of some other framing. With --check it fails unless the aims are met: at
80x25 three frames in four with a whole name, one in ten at most with
neither a name nor a coast or nearly one character, texture in 30 cells in
100 at most and more than half one texture in 2 frames in 100 at most; at
40x24 one in ten at most with neither a name nor a coast; at 132x43 and
200x60, 95 in 100 with a name; no frame at 132x43 with a name
twice, and 5 in 100 at most at 200x60; no frame, at any size, with the
map's edge.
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
TEXTURE = set(':"=&#^')
# Letters, with single spaces, dots, apostrophes or hyphens inside a name.
NAME = re.compile(r"[A-Za-z](?:[.'-]?(?: [.'-]?)?[A-Za-z])*\.?")
# A degree figure of the graticule, such as 70N or 40E.
FIGURE = re.compile(r"(?<![A-Za-z0-9])[0-9]+[NSEW](?![A-Za-z0-9])")
ONE_CHARACTER = 0.9
CARPET = 0.5
# (columns, rows): the aims, each a share of the frames (of the cells, for
# texture): least with a whole name, most with neither a name nor a coast,
# most nearly one character, most texture, most more than half one texture,
# most with a name twice.
AIMS = {
    (80, 25): {"name": 0.75, "neither": 0.10, "one character": 0.10, "texture": 0.30, "carpet": 0.02},
    (40, 24): {"neither": 0.10},
    (132, 43): {"name": 0.95, "twice": 0.0},
    (200, 60): {"name": 0.95, "twice": 0.05},
}


# What each aim bounds, as a failure names it.
WHAT = {
    "neither": "of frames show neither a name nor a coast",
    "one character": "of frames are nearly one character",
    "carpet": "of frames are more than half one texture",
    "twice": "of frames show a name twice",
    "texture": "of the cells are texture",
}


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


def figures_on_map(lines):
    """Every degree figure written on the map, as names_on_map gives names."""
    return [(r, m.start(), m.end() - 1) for r, line in enumerate(lines) for m in FIGURE.finditer(line)]


def whole_ones(spans, map_lines, left, top, columns, rows):
    """The texts of the spans that a frame with the map at (left, top)
    shows whole."""
    return [map_lines[r][first:last + 1] for r, first, last in spans
            if 0 <= r + top < rows and first + left >= 0 and last + left < columns - 1]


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


def measure(intro, data, columns, rows, wave, map_lines, names, figures):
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
            read = whole_ones(names, map_lines, left, top, columns, rows)
            written = read + whole_ones(figures, map_lines, left, top, columns, rows)
            text = "".join(shown)
            characters = collections.Counter(text)
            most = characters.most_common(1)[0][1]
            most_texture = max((n for ch, n in characters.items() if ch != " "), default=0)
            counts["frames"] += 1
            counts["cells"] += len(text)
            counts["name"] += bool(read)
            counts["neither"] += not read and not (COAST & set(text))
            counts["one character"] += most >= ONE_CHARACTER * len(text)
            counts["carpet"] += most_texture > CARPET * len(text)
            counts["twice"] += len(set(written)) < len(written)
            counts["texture"] += sum(n for ch, n in characters.items() if ch in TEXTURE)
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
    figures = figures_on_map(map_lines)
    wave = wave_table()
    failures = []
    print("| screen | frames | a whole name | neither a name nor a coast | nearly one character "
          "| more than half one texture | a name twice | texture, of all cells | the map's edge |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|")
    sizes = [tuple(map(int, size.split("x"))) for size in args.size] if args.size else SIZES
    for columns, rows in sizes:
        c = measure(args.intro, args.data, columns, rows, wave, map_lines, names, figures)
        shares = {key: c[key] / c["frames"] for key in ("name", "neither", "one character", "carpet", "twice",
                                                         "edge")}
        shares["texture"] = c["texture"] / c["cells"]

        def share(key):
            return f"{c[key]} ({100 * shares[key]:.1f} %)"

        print(f"| {columns}x{rows} | {c['frames']} | {share('name')} | {share('neither')} "
              f"| {share('one character')} | {share('carpet')} | {share('twice')} "
              f"| {100 * shares['texture']:.1f} % | {share('edge')} |")
        for key, aim in AIMS.get((columns, rows), {}).items():
            if key == "name" and shares[key] < aim:
                failures.append(f"{columns}x{rows}: fewer than {aim:.0%} of frames show a whole name")
            elif key != "name" and shares[key] > aim:
                failures.append(f"{columns}x{rows}: {100 * shares[key]:.1f} % {WHAT[key]}, more than {aim:.0%}")
        if c["edge"]:
            failures.append(f"{columns}x{rows}: {c['edge']} frames show the map's edge")
    if args.check and failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
