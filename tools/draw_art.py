#!/usr/bin/env python3
"""Draws the intro's art as a viewer sees it, into PNG pictures for docs/.

    tools/draw_art.py [--intro build/bin/intro] [--data build/bin] [--out docs/art] [--prefix NAME-]
                      [--no-colour]

The map frames are the built intro's own, printed with --frames and a fixed
seed; the running man is drawn over the last map frame as the scene does,
and the contact sheet shows his 25 pictures in the order the scene plays
them, read as the program reads them (the first 615 bytes of each). The
colour pictures are the intro's frames with --color=always on a terminal
that shows every colour as it is (COLORTERM=truecolor), bold where it says
bold. Each cell is drawn in DejaVu Sans Mono at the font's own advance and
line height, light on dark as in a terminal, so the shapes keep the
proportions they have on screen. Needs Pillow and the fonts (tools/setup
art).
"""

import argparse
import pathlib
import subprocess
import sys

from PIL import Image, ImageDraw, ImageFont

from measure_colour import play as play_coloured

ROOT = pathlib.Path(__file__).resolve().parent.parent
FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
BOLD_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf"
FONT_SIZE = 16
INK, PAPER, RULE = (225, 225, 225), (18, 18, 18), (90, 90, 90)
MAP_FRAMES = 200
# (file, screen, seed, frames): map frames picked to show what the pan
# passes over, and the man's scene.
SHOTS = (
    ("map-80x25-a.png", (80, 25), 1, (0, 60, 120, 180)),
    ("map-80x25-b.png", (80, 25), 7, (0, 60, 120, 180)),
    ("map-40x24.png", (40, 24), 3, (0, 100)),
    ("map-200x60.png", (200, 60), 4, (0,)),
    ("man-80x25.png", (80, 25), 12, (200, 202, 204, 206)),
)
# The same in colour: (file, screen, seed, frames).
COLOUR_SHOTS = (
    ("colour-map-80x25.png", (80, 25), 1, (0, 60, 120, 180)),
    ("colour-map-200x60.png", (200, 60), 4, (0,)),
    ("colour-man-80x25.png", (80, 25), 12, (210, 230, 250, 290)),
    ("colour-title-80x25.png", (80, 25), 3, (350, 380)),
)
RUN_PICTURES = 25
RUN_PICTURE_BYTES = 615
COUNTER = "0123456789abcdefghijklmno"


def font():
    face = ImageFont.truetype(FONT, FONT_SIZE)
    ascent, descent = face.getmetrics()
    return face, face.getlength("M"), ascent + descent


def draw(blocks, path, columns_between=2):
    """Text blocks side by side, each with a caption line above it, framed
    by a thin rule. A block is a list of lines, each a string or, in
    colour, a list of (character, colour or None, bold)."""
    face, width, height = font()
    heavy = ImageFont.truetype(BOLD_FONT, FONT_SIZE)
    cols = [max(len(line) for line in block) for _, block in blocks]
    rows = max(len(block) for _, block in blocks) + 1
    total = sum(cols) + columns_between * (len(blocks) - 1)
    image = Image.new("RGB", (int(total * width) + 16, rows * height + 16), PAPER)
    pen = ImageDraw.Draw(image)
    x = 8
    for (caption, block), n in zip(blocks, cols):
        pen.text((x, 8), caption, font=face, fill=RULE)
        pen.rectangle((x - 2, 8 + height - 2, x + n * width + 2, 8 + rows * height + 2), outline=RULE)
        for r, line in enumerate(block):
            y = 8 + (r + 1) * height
            if isinstance(line, str):
                pen.text((x, y), line, font=face, fill=INK)
                continue
            for c, (ch, colour, bold) in enumerate(line):
                if ch != " ":
                    pen.text((x + c * width, y), ch, font=heavy if bold else face, fill=colour or INK)
        x += (n + columns_between) * width
    image.save(path)


def stack(blocks, per_row):
    """Rows of blocks, per_row to a row, each row drawn as one picture
    stacked under the last."""
    return [blocks[i:i + per_row] for i in range(0, len(blocks), per_row)]


def frames(intro, data, screen, seed, count):
    """The frames the intro prints, each a list of rows."""
    columns, rows = screen
    out = subprocess.run([str(intro), f"--data={data}", f"--size={columns}x{rows}", "--fps=1000000",
                          "--no-music", f"--seed={seed}", f"--frames={count}"],
                         check=True, stdout=subprocess.PIPE).stdout
    size = rows * columns
    body = out[len(out) - count * size - (1 if out.endswith(b"\n") else 0):]
    return [body[f * size:(f + 1) * size][1:].decode("latin-1").split("\n") for f in range(count)]


def save_rows(rows_of_blocks, path):
    """Draws each row of blocks, then stacks the rows into one picture."""
    parts = []
    for i, row in enumerate(rows_of_blocks):
        part = path.with_name(f".{path.stem}-{i}.png")
        draw(row, part)
        parts.append(Image.open(part))
        part.unlink()
    image = Image.new("RGB", (max(p.width for p in parts), sum(p.height for p in parts)), PAPER)
    y = 0
    for p in parts:
        image.paste(p, (0, y))
        y += p.height
    image.save(path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--intro", type=pathlib.Path, default=ROOT / "build" / "bin" / "intro")
    parser.add_argument("--data", type=pathlib.Path, default=ROOT / "build" / "bin")
    parser.add_argument("--out", type=pathlib.Path, default=ROOT / "docs" / "art")
    parser.add_argument("--prefix", default="", help="put before each file's name")
    parser.add_argument("--no-colour", action="store_true", help="draw the plain pictures only")
    args = parser.parse_args()
    args.out.mkdir(parents=True, exist_ok=True)
    for file, screen, seed, picks in SHOTS:
        shown = frames(args.intro, args.data, screen, seed, max(picks) + 1)
        blocks = [(f"{screen[0]}x{screen[1]}, seed {seed}, frame {f}", shown[f]) for f in picks]
        per_row = max(1, 160 // screen[0])
        save_rows(stack(blocks, per_row), args.out / (args.prefix + file))
    for file, screen, seed, picks in () if args.no_colour else COLOUR_SHOTS:
        shown = play_coloured(args.intro, args.data, screen[0], screen[1], seed, max(picks) + 1)
        blocks = [(f"{screen[0]}x{screen[1]}, seed {seed}, frame {f}, in colour", shown[f]) for f in picks]
        per_row = max(1, 160 // screen[0])
        save_rows(stack(blocks, per_row), args.out / (args.prefix + file))
    pictures = []
    for i in range(RUN_PICTURES):
        data = (args.data / f"manRun0{COUNTER[i]}.txt").read_bytes()[:RUN_PICTURE_BYTES]
        pictures.append(data.decode("latin-1").split("\n")[:-1])
    order = [(2 * k) % RUN_PICTURES for k in range(RUN_PICTURES)]
    width = max(len(line) for p in pictures for line in p)
    blocks = [(f"{k}: {i}", [line.ljust(width) for line in pictures[i]]) for k, i in enumerate(order)]
    save_rows(stack(blocks, 7), args.out / (args.prefix + "runner-contact-sheet.png"))
    for path in sorted(args.out.glob(args.prefix + "*.png")):
        print(path.relative_to(ROOT) if path.is_relative_to(ROOT) else path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
