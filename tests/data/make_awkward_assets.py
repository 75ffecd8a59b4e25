#!/usr/bin/env python3
"""Writes tests/data/awkward/: a map and 25 run pictures made of the bytes a
text editor or a careless copy leaves in such files, for the intro to play
through without crashing or drawing off its grid.

    tests/data/make_awkward_assets.py           rewrite tests/data/awkward/
    tests/data/make_awkward_assets.py --check   fail if the committed files differ

Every byte after a NUL, and every picture byte past the 615 the intro reads,
is HIDDEN (an '@'), so a test can tell that none of them ever reaches a frame.
"""

import argparse
import pathlib
import sys

HERE = pathlib.Path(__file__).resolve().parent
OUT = HERE / "awkward"
HIDDEN = b"@"
PICTURE_LIMIT = 615
COUNTER = "0123456789abcdefghijklmno"

# Every byte from 128 to 255 in eight rows of sixteen.
HIGH_ROWS = [bytes(range(128 + 16 * row, 144 + 16 * row)) for row in range(8)]


def world_map():
    # Smaller than an 80 x 25 screen, lines ending in CRLF and LF by turns, a
    # lone carriage return inside a line, and a NUL on the last line: what
    # follows it, to the end of a file without a final newline, is never drawn.
    lines = [b"+-- awkward map --+\r"]
    for row, high in enumerate(HIGH_ROWS):
        lines.append(b"|" + high + (b"\r" if row % 2 else b"|"))
    lines.append(b"mid\rline carriage return")
    body = b"\n".join(lines) + b"\n"
    return body + b"tail\0" + HIDDEN * 8 + b"\n" + HIDDEN * 30 + b"\n" + HIDDEN * 4


def figure(mark):
    # A plain 9 x 12 figure whose rows end in CRLF.
    return b"".join(mark * 9 + b"\r\n" for _ in range(12))


def run_pictures():
    pictures = [figure(bytes([0x80 + i])) for i in range(25)]
    pictures[0] = b""
    pictures[1] = b"\n".join(HIGH_ROWS) + b"\n"
    pictures[2] = b"nul\0" + HIDDEN * 40 + b"\n" + HIDDEN * 9
    # Longer than the intro reads: the cut falls inside a line.
    long_lines = b"".join(bytes([0xA0 + row % 32]) * 50 + b"\n" for row in range(13))[:PICTURE_LIMIT]
    pictures[3] = long_lines + HIDDEN * 300 + b"\n" + HIDDEN * 50
    pictures[4] = b"x" * 600  # one line, no newline, wider than most screens
    pictures[5] = b"\n" * 40
    pictures[6] = b"\r\r\r\r\r\r\r\r\r"
    pictures[7] = b"no final newline\nhere"
    pictures[8] = b"\xff"
    pictures[9] = b"\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n" + b"\xfe" * 400
    return pictures


def files():
    made = {"WorldMap.txt": world_map()}
    for index, picture in enumerate(run_pictures()):
        made[f"manRun0{COUNTER[index]}.txt"] = picture
    return made


def check():
    wanted = files()
    committed = {p.name for p in OUT.iterdir()} if OUT.is_dir() else set()
    bad = sorted(n for n, b in wanted.items() if not (OUT / n).is_file() or (OUT / n).read_bytes() != b)
    bad += sorted(committed - set(wanted))
    for name in bad:
        print(f"tests/data/awkward/{name} differs from what {pathlib.Path(__file__).name} makes",
              file=sys.stderr)
    return 1 if bad else 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="compare instead of writing")
    if parser.parse_args().check:
        return check()
    OUT.mkdir(exist_ok=True)
    for name, data in files().items():
        (OUT / name).write_bytes(data)
    return 0


if __name__ == "__main__":
    sys.exit(main())
