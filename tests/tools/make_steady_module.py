#!/usr/bin/env python3
"""Writes a test module whose sound never pauses: a looped 436 Hz square
wave struck on the first row, left and right, and held until the song ends
by itself.

    python3 tests/tools/make_steady_module.py OUT.mod [--seconds N]

A recording of the intro's player made while this plays can then tell a gap
in the output (a stall, a late refill, a restart that drops audio) from the
music, because the music itself has none: no silent start, no fade, no new
note at a pattern boundary. The song has no loop, so the player stops after
N seconds (default 4) and the intro restarts it.

Timing: speed 6 at 150 BPM makes every row exactly 0.1 s, and a pattern
break in the last pattern cuts the song to the row that ends at N seconds.
"""

import argparse
import pathlib
import sys

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import modfile  # noqa: E402
from modfile import Cell, Sample  # noqa: E402

SPEED = 6
TEMPO = 150  # with speed 6: 2.5 / 150 * 6 = 0.1 s per row
ROWS_PER_SECOND = 10
TONE_NOTE = modfile.note_index("A-2")  # 13964 Hz / 32 samples per cycle = 436 Hz
CYCLE = 32
CYCLES = 8
AMPLITUDE = 96


def square_sample() -> Sample:
    half = CYCLE // 2
    cycle = [AMPLITUDE] * half + [-AMPLITUDE] * half
    data = modfile.to_bytes(cycle * CYCLES)
    return Sample("steady square", data, 64, loop_start=0, loop_length=len(data))


def start_pattern():
    rows = modfile.empty_pattern()
    # Channels 1 and 2 sit on opposite sides of the stereo field, so both
    # sides of the recording carry the tone whatever the panning.
    rows[0][0] = Cell(TONE_NOTE, 1)
    rows[0][1] = Cell(TONE_NOTE, 1)
    rows[0][2] = Cell(None, 0, modfile.SET_SPEED, SPEED)
    rows[0][3] = Cell(None, 0, modfile.SET_SPEED, TEMPO)
    return rows


def end_at(rows, last_row: int):
    """The song stops after `last_row`: a break from the last order position
    has nowhere to go."""
    rows[last_row][2] = Cell(None, 0, modfile.PATTERN_BREAK, 0)
    return rows


def steady_module(seconds: float) -> modfile.Module:
    total = round(seconds * ROWS_PER_SECOND)
    full, rest = divmod(total, modfile.ROWS)
    if total < 2 or full + (1 if rest else 0) > 128:
        raise ValueError(f"{seconds} s is outside what one song of 0.1 s rows can hold")
    if full == 0:
        return modfile.Module("steady tone", [square_sample()], [end_at(start_pattern(), rest - 1)], [0])
    patterns = [start_pattern()]
    orders = [0]
    if full > 1:
        patterns.append(modfile.empty_pattern())
        orders += [1] * (full - 1)
    if rest:
        patterns.append(end_at(modfile.empty_pattern(), rest - 1))
        orders.append(len(patterns) - 1)
    return modfile.Module("steady tone", [square_sample()], patterns, orders)


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", type=pathlib.Path, help="module file to write")
    parser.add_argument("--seconds", type=float, default=4.0, help="song length (default 4)")
    args = parser.parse_args(argv)
    args.out.write_bytes(modfile.encode(steady_module(args.seconds)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
