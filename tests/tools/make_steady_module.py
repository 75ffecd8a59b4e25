#!/usr/bin/env python3
"""Writes a test module whose sound never pauses: a looped 436 Hz square
wave struck on the first row, left and right, and held until the song ends
by itself. Every test that plays a module of its own plays one of these.

    python3 tests/tools/make_steady_module.py OUT.mod [--seconds N]
    python3 tests/tools/make_steady_module.py OUT.mod --rows N
    python3 tests/tools/make_steady_module.py OUT.s3m [--seconds N] --sample-mib M

A recording of the intro's player made while this plays can then tell a gap
in the output (a stall, a late refill, a restart that drops audio) from the
music, because the music itself has none: no silent start, no fade, no new
note at a pattern boundary. The song has no loop, so the player stops after
N seconds (default 4) and the intro restarts it.

Timing: speed 6 at 150 BPM makes every row exactly 0.1 s, and a pattern
break in the last pattern cuts the song to the row that ends at N seconds.
With --rows the song is N rows long at the pace every player starts at,
speed 6 and 125 BPM (0.12 s a row, a tick of 20 ms), which the module sets
nowhere: the C++ tests count their audio in those ticks, and the build makes
their modules this way (tests/support/CMakeLists.txt).

With --sample-mib the tone's sample is M MiB of its square wave at 16 bits,
looped whole, so that it sounds just the same while the module is as large as
a player may have to load, and as slow to load as a 16-bit sample is: an S3M,
as a MOD's sample holds 128 KiB of 8 bits at most.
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


def square_sample(cycles: int = CYCLES) -> Sample:
    half = CYCLE // 2
    data = modfile.to_bytes([AMPLITUDE] * half + [-AMPLITUDE] * half) * cycles
    return Sample("steady square", data, 64, loop_start=0, loop_length=len(data))


def long_square_sample(mib: int) -> Sample:
    """The tone's square wave at 16 bits, as many whole cycles as fill mib MiB."""
    half = CYCLE // 2
    level = (AMPLITUDE << 8).to_bytes(2, "little", signed=True)
    cycle = level * half + (-AMPLITUDE << 8).to_bytes(2, "little", signed=True) * half
    data = cycle * ((mib << 20) // len(cycle))
    return Sample("steady square", data, 64, loop_start=0, loop_length=len(data), bits=16)


def start_pattern(tempo):
    """The tone struck on the first row, and with a tempo, the speed and the
    tempo set there too."""
    rows = modfile.empty_pattern()
    # Channels 1 and 2 sit on opposite sides of the stereo field, so both
    # sides of the recording carry the tone whatever the panning.
    rows[0][0] = Cell(TONE_NOTE, 1)
    rows[0][1] = Cell(TONE_NOTE, 1)
    if tempo is not None:
        rows[0][2] = Cell(None, 0, modfile.SET_SPEED, SPEED)
        rows[0][3] = Cell(None, 0, modfile.SET_SPEED, tempo)
    return rows


def end_at(rows, last_row: int):
    """The song stops after `last_row`: a break from the last order position
    has nowhere to go."""
    if rows[last_row][2] != Cell():
        raise ValueError(f"row {last_row} has no cell left for the song's end")
    rows[last_row][2] = Cell(None, 0, modfile.PATTERN_BREAK, 0)
    return rows


def steady_module(seconds: float) -> modfile.Module:
    """A song of 0.1 s rows, as near to `seconds` as they come."""
    return tone_module(round(seconds * ROWS_PER_SECOND), TEMPO)


def tone_module(total: int, tempo=None) -> modfile.Module:
    """A song of `total` rows at speed 6 and `tempo` BPM, or with no tempo
    given, at the players' own start of speed 6 and 125 BPM. A one-row song
    at a tempo of its own is refused: its only row has no cell left for the
    break that ends it."""
    full, rest = divmod(total, modfile.ROWS)
    if total < 1 or full + (1 if rest else 0) > 128:
        raise ValueError(f"{total} rows is outside what one song can hold")
    if full == 0:
        return modfile.Module("steady tone", [square_sample()],
                              [end_at(start_pattern(tempo), rest - 1)], [0])
    patterns = [start_pattern(tempo)]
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
    length = parser.add_mutually_exclusive_group()
    length.add_argument("--seconds", type=float, default=4.0, help="song length (default 4)")
    length.add_argument("--rows", type=int, help="song length in rows of 0.12 s")
    parser.add_argument("--sample-mib", type=int,
                        help="make the tone's sample this many MiB long, in an S3M file")
    args = parser.parse_args(argv)
    module = steady_module(args.seconds) if args.rows is None else tone_module(args.rows)
    if args.sample_mib is None:
        args.out.write_bytes(modfile.encode(module))
        return 0
    module.samples = [long_square_sample(args.sample_mib)]
    args.out.write_bytes(modfile.encode_s3m(module))
    return 0


if __name__ == "__main__":
    sys.exit(main())
