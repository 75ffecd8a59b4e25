#!/usr/bin/env python3
"""Measures how the running man sits on the map, from the built intro's own frames.

    tools/measure_runner.py [--intro build/bin/intro] [--data build/bin] [--check]

For each screen size and each of 20 seeds the intro plays its map pan and
the running man's 150 frames (silent, as fast as it can), and every frame of
the man is read: a cell of his figure (what his picture draws above its
ground row) touches the map when one of its eight neighbours is a
character the map drew there, outside what his pictures write. Of his 25
pictures it also gives the size, the most bytes, and how his ground's marks
move between two pictures the scene shows one after the other: the step and
the least distance between two marks, which must be three steps or more for
no mark to seem to step forward. With --check it fails unless no cell of
him touches the map at any size and the marks are three steps apart.
"""

import argparse
import pathlib
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SIZES = ((80, 25), (40, 24), (132, 43), (200, 60))
SEEDS = range(1, 21)
MAP_FRAMES, MAN_FRAMES = 200, 150
PICTURES = 25
PICTURE_BYTES = 615
COUNTER = "0123456789abcdefghijklmno"
SHOWN_STEP = 2  # the scene shows every second picture


def pictures(data):
    """His 25 pictures as the program reads them, each a list of lines."""
    return [(data / f"manRun0{COUNTER[i]}.txt").read_bytes()[:PICTURE_BYTES].decode("latin-1").split("\n")
            for i in range(PICTURES)]


def man_frames(intro, data, columns, rows, seed):
    """The running man's frames, each a list of rows."""
    frames = MAP_FRAMES + MAN_FRAMES
    command = [str(intro), f"--data={data}", f"--size={columns}x{rows}", "--fps=1000000", "--no-music",
               f"--seed={seed}", f"--frames={frames}"]
    out = subprocess.run(command, check=True, stdout=subprocess.PIPE).stdout
    size = rows * columns
    body = out[len(out) - MAN_FRAMES * size - (1 if out.endswith(b"\n") else 0):]
    return [body[f * size:(f + 1) * size][1:].decode("latin-1").split("\n") for f in range(MAN_FRAMES)]


def contacts(intro, data, columns, rows, drawn):
    """How many cells of him touch the map, over every frame of every seed,
    and in how many frames any does."""
    written = {(r, c) for p in drawn for r, line in enumerate(p) for c in range(len(line))}
    ground = max(r for p in drawn for r, line in enumerate(p) if line)
    left, top = columns // 2 - 4, rows // 2 - 6
    touching, frames = 0, 0
    for seed in SEEDS:
        for k, frame in enumerate(man_frames(intro, data, columns, rows, seed)):
            picture = drawn[(k & ~1) % PICTURES]
            here = 0
            for r, line in enumerate(picture[:ground]):
                for c, ch in enumerate(line):
                    y, x = top + r, left + c
                    if ch == " " or not (0 <= y < rows and 0 <= x < columns - 1):
                        continue
                    here += any((r + dr, c + dc) not in written
                                and 0 <= y + dr < rows and 0 <= x + dc < columns - 1
                                and frame[y + dr][x + dc] != " "
                                for dr in (-1, 0, 1) for dc in (-1, 0, 1))
            touching += here
            frames += here > 0
    return touching, frames


def ground_marks(drawn):
    """How far the ground moves back from one picture to the next, in
    columns, and the least distance between two of its marks along the
    whole ground the 25 pictures pass over: (step, gap). None when the
    pictures' grounds do not follow one another."""
    grounds = [p[max(r for r, line in enumerate(p) if line)] for p in drawn]
    width = min(map(len, grounds))
    # The least shift that takes every picture's ground to the next one's.
    fitting = set(range(1, width))
    for a, b in zip(grounds, grounds[1:] + grounds[:1]):
        fitting &= {k for k in range(1, width) if b[:width - k] == a[k:width]}
    if not fitting:
        return None, None
    step = min(fitting)
    # The whole ground, each picture showing it `step` columns further on.
    length = PICTURES * step
    whole = {}
    for i, ground in enumerate(grounds):
        for c, ch in enumerate(ground[:width]):
            whole[(c + i * step) % length] = ch
    plain = max(set(whole.values()), key=list(whole.values()).count)
    marks = sorted(c for c, ch in whole.items() if ch != plain)
    gaps = [(b - a) % length for a, b in zip(marks, marks[1:] + marks[:1])]
    return step, min(gaps) if gaps else None


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--intro", type=pathlib.Path, default=ROOT / "build" / "bin" / "intro")
    parser.add_argument("--data", type=pathlib.Path, default=ROOT / "build" / "bin")
    parser.add_argument("--check", action="store_true", help="fail unless the aims are met")
    args = parser.parse_args()
    drawn = pictures(args.data)
    failures = []
    print("| screen | frames | cells of him touching the map | frames where any does |")
    print("|---|---:|---:|---:|")
    for columns, rows in SIZES:
        touching, frames = contacts(args.intro, args.data, columns, rows, drawn)
        print(f"| {columns}x{rows} | {len(SEEDS) * MAN_FRAMES} | {touching} | {frames} |")
        if touching:
            failures.append(f"{columns}x{rows}: {touching} cells of him touch the map")
    lines = [line for p in drawn for line in p[:-1]]
    size = (max(map(len, lines)), max(len(p) - 1 for p in drawn))
    step, gap = ground_marks(drawn)
    shown = SHOWN_STEP * step if step else None
    longest = max(len("\n".join(p)) for p in drawn)
    print()
    print(f"Pictures: {size[0]} x {size[1]}, at most {longest} bytes; between two shown pictures "
          f"the ground's marks move {shown} columns back, and lie {gap} columns apart.")
    if shown is None or gap is None or gap < 3 * shown:
        failures.append(f"the ground's marks move {shown} columns between shown pictures, {gap} apart")
    if args.check and failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
