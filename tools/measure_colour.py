#!/usr/bin/env python3
"""Measures the colours the scenes are shown in, from the built intro's own frames.

    tools/measure_colour.py [--intro build/bin/intro] [--data build/bin] [--check]

The intro plays the map pan, the running man and the first frames of the
title in colour, as a terminal that shows any colour is given them
(--color=always, TERM=xterm-256color, COLORTERM=truecolor: each colour
exactly as it is meant), at three screen sizes and for a few seeds. Every
frame is read back cell by cell with the colour and the weight it is shown
in, and measured:

  * contrast: against a black background, WCAG's ratio of relative
    luminances, for the least of the names on the map (its letters, behind
    the runner too) and the least of anything drawn in a colour of its own,
    in every scene;
  * the runner apart: the least CIE76 difference (Delta E) between any
    colour he is drawn in and any colour the map shows around him in the
    same frame, and between his colours and the desert's as the map pan
    shows it;
  * the title's mark: whether every letter of it is bold, and how many
    stars lie in the cells around it (a row above and below, two columns
    either side).

With --check it fails unless the aims are met: names 7:1 at least, nothing
under 3:1, the runner 25 apart from the map and the desert, the mark bold
throughout, and no star round it.
"""

import argparse
import os
import pathlib
import re
import subprocess
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
SIZES = ((80, 25), (40, 24), (200, 60))
SEEDS = (1, 5, 9)
MAP_FRAMES, MAN_FRAMES, TITLE_FRAMES = 200, 150, 60
PICTURES = 25
PICTURE_BYTES = 615
COUNTER = "0123456789abcdefghijklmno"
LOGO_COLUMNS, LOGO_ROWS = 19, 5
AIMS = {"names": 7.0, "drawn": 3.0, "apart": 25.0}
SEQUENCE = re.compile(rb"\x1b(?:\[[0-9;]*m|\(B)")
DIRECT = re.compile(rb"\x1b\[38;2;([0-9]+);([0-9]+);([0-9]+)m")


def cells_of(stream: bytes):
    """The characters a terminal would show for a byte stream, each with
    the colour (red, green, blue, or None for the terminal's own) and
    whether bold, as (character, colour, bold)."""
    out = []
    colour, bold = None, False
    at = 0
    for match in SEQUENCE.finditer(stream):
        out += [(chr(b), colour, bold) for b in stream[at:match.start()]]
        at = match.end()
        sequence = match.group()
        direct = DIRECT.fullmatch(sequence)
        if direct:
            colour = tuple(int(v) for v in direct.groups())
        elif sequence == b"\x1b[1m":
            bold = True
        elif sequence in (b"\x1b[m", b"\x1b[0m"):
            colour, bold = None, False
    out += [(chr(b), colour, bold) for b in stream[at:]]
    return out


def play(intro, data, columns, rows, seed, frames):
    """The last `frames` frames the intro shows in colour, each a list of
    rows of (character, colour, bold)."""
    environment = dict(os.environ, TERM="xterm-256color", COLORTERM="truecolor")
    command = [str(intro), f"--data={data}", f"--size={columns}x{rows}", "--fps=1000000", "--no-music",
               f"--seed={seed}", f"--frames={frames}", "--color=always"]
    shown = cells_of(subprocess.run(command, check=True, stdout=subprocess.PIPE, env=environment).stdout)
    size = rows * columns  # a newline, then the rows of columns - 1 cells joined by newlines
    body = shown[len(shown) - frames * size:]
    out = []
    for f in range(frames):
        chunk = body[f * size + 1:(f + 1) * size]
        out.append([chunk[r * columns:r * columns + columns - 1] for r in range(rows)])
    return out


def linear(value):
    value /= 255
    return value / 12.92 if value <= 0.04045 else ((value + 0.055) / 1.055) ** 2.4


def contrast(colour):
    """WCAG's contrast ratio of a colour against black."""
    r, g, b = map(linear, colour)
    return (0.2126 * r + 0.7152 * g + 0.0722 * b + 0.05) / 0.05


def lab(colour):
    """CIELAB of an sRGB colour, D65 white."""
    r, g, b = map(linear, colour)
    x = (0.4124 * r + 0.3576 * g + 0.1805 * b) / 0.95047
    y = 0.2126 * r + 0.7152 * g + 0.0722 * b
    z = (0.0193 * r + 0.1192 * g + 0.9505 * b) / 1.08883

    def f(t):
        return t ** (1 / 3) if t > 216 / 24389 else (24389 / 27 * t + 16) / 116

    return 116 * f(y) - 16, 500 * (f(x) - f(y)), 200 * (f(y) - f(z))


def delta_e(one, other):
    """CIE76: the distance between two colours in CIELAB."""
    return sum((p - q) ** 2 for p, q in zip(lab(one), lab(other))) ** 0.5


def footprint(data):
    """The cells the running man's pictures write (row, column), and those
    of his figure in each picture, the ground row left out."""
    pictures = [(data / f"manRun0{COUNTER[i]}.txt").read_bytes()[:PICTURE_BYTES].decode("latin-1").split("\n")
                for i in range(PICTURES)]
    written = {(r, c) for p in pictures for r, line in enumerate(p) for c in range(len(line))}
    ground = max(r for p in pictures for r, line in enumerate(p) if line)
    figures = [{(r, c) for r, line in enumerate(p) for c, ch in enumerate(line) if ch != " " and r < ground}
               for p in pictures]
    return written, figures


class Measures:
    def __init__(self):
        self.least = {"names": (99.0, None), "drawn": (99.0, None), "apart": (999.0, None),
                      "desert": (999.0, None)}
        self.logo_letters = 0
        self.logo_not_bold = 0
        self.stars_round_logo = 0
        self.desert = set()
        self.his = set()

    def note(self, key, value, what):
        if value < self.least[key][0]:
            self.least[key] = (value, what)


def measure_size(intro, data, columns, rows, measures):
    written, figures = footprint(data)
    left, top = columns // 2 - 4, rows // 2 - 6
    logo_row = rows // 4
    for seed in SEEDS:
        frames = play(intro, data, columns, rows, seed, MAP_FRAMES + MAN_FRAMES + TITLE_FRAMES)
        for f, frame in enumerate(frames):
            where = f"{columns}x{rows}, seed {seed}, frame {f}"
            colours = {}
            for y, line in enumerate(frame):
                for x, (ch, colour, _) in enumerate(line):
                    if ch != " " and colour is not None:
                        colours.setdefault(colour, ch)
                        on_map = f < MAP_FRAMES or (f < MAP_FRAMES + MAN_FRAMES and (y - top, x - left) not in written)
                        if on_map and ch.isalpha():
                            measures.note("names", contrast(colour), f"{where}: '{ch}' in {colour}")
                        if f < MAP_FRAMES and ch == ":":
                            measures.desert.add(colour)
            for colour, ch in colours.items():
                measures.note("drawn", contrast(colour), f"{where}: '{ch}' in {colour}")
            if MAP_FRAMES <= f < MAP_FRAMES + MAN_FRAMES:
                k = f - MAP_FRAMES
                picture = (k & ~1) % PICTURES
                his, around = set(), set()
                for y, line in enumerate(frame):
                    for x, (ch, colour, _) in enumerate(line):
                        if ch == " " or colour is None:
                            continue
                        spot = (y - top, x - left)
                        if spot in figures[picture]:
                            his.add(colour)
                        elif spot not in written:
                            around.add(colour)
                measures.his |= his
                for one in his:
                    for other in around:
                        measures.note("apart", delta_e(one, other), f"{where}: {one} against {other}")
            elif f >= MAP_FRAMES + MAN_FRAMES:
                # The mark's first column is where its letters start on its
                # row, found from the frame itself.
                logo = [x for x, (ch, _, _) in enumerate(frame[logo_row]) if ch == "Z"] if logo_row < rows else []
                if not logo:
                    continue
                first = logo[0]
                for y in range(logo_row, min(rows, logo_row + LOGO_ROWS)):
                    for x in range(max(first, 0), min(first + LOGO_COLUMNS, columns - 1)):
                        ch, colour, bold = frame[y][x]
                        if ch.isalpha():
                            measures.logo_letters += 1
                            measures.logo_not_bold += not bold
                for y in range(max(logo_row - 1, 0), min(rows, logo_row + LOGO_ROWS + 1)):
                    for x in range(max(first - 2, 0), min(first + LOGO_COLUMNS + 2, columns - 1)):
                        measures.stars_round_logo += frame[y][x][0] == "*"
    return measures


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--intro", type=pathlib.Path, default=ROOT / "build" / "bin" / "intro")
    parser.add_argument("--data", type=pathlib.Path, default=ROOT / "build" / "bin")
    parser.add_argument("--check", action="store_true", help="fail unless the aims are met")
    args = parser.parse_args()
    measures = Measures()
    for columns, rows in SIZES:
        measure_size(args.intro, args.data, columns, rows, measures)
    # His colours against the desert as the map pan shows it, wherever he is.
    for one in measures.his:
        for other in measures.desert:
            measures.note("desert", delta_e(one, other), f"{one} against {other}")
    least = measures.least
    print("| measure | least | where | aim |")
    print("|---|---:|---|---:|")
    print(f"| a name's contrast against black | {least['names'][0]:.2f}:1 | {least['names'][1]} | 7:1 |")
    print(f"| anything drawn, against black | {least['drawn'][0]:.2f}:1 | {least['drawn'][1]} | 3:1 |")
    print(f"| the runner against the map around him, CIE76 | {least['apart'][0]:.1f} | {least['apart'][1]} | 25 |")
    print(f"| the runner against the map pan's desert, CIE76 | {least['desert'][0]:.1f} | {least['desert'][1]} "
          "| 25 |")
    print(f"| the mark's letters in bold | {measures.logo_letters - measures.logo_not_bold} of "
          f"{measures.logo_letters} | | all |")
    print(f"| stars round the mark | {measures.stars_round_logo} | | 0 |")
    failures = []
    if least["names"][0] < AIMS["names"]:
        failures.append(f"a name is shown at {least['names'][0]:.2f}:1 ({least['names'][1]})")
    if least["drawn"][0] < AIMS["drawn"]:
        failures.append(f"something is drawn at {least['drawn'][0]:.2f}:1 ({least['drawn'][1]})")
    if least["apart"][0] < AIMS["apart"]:
        failures.append(f"the runner is only {least['apart'][0]:.1f} from the map ({least['apart'][1]})")
    if least["desert"][0] < AIMS["apart"]:
        failures.append(f"the runner is only {least['desert'][0]:.1f} from the desert ({least['desert'][1]})")
    if not measures.logo_letters or measures.logo_not_bold:
        failures.append(f"{measures.logo_not_bold} of the mark's {measures.logo_letters} letters are not bold")
    if measures.stars_round_logo:
        failures.append(f"{measures.stars_round_logo} stars lie round the mark")
    if args.check and failures:
        print("\n".join(failures), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
