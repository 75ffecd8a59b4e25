#!/usr/bin/env python3
"""Makes the 25 pictures of the man running on the spot (assets/manRun0?.txt).

The pictures come from a side view of a runner in proportion: a head, a
neck, a trunk leaning into the run, thighs, shins and feet, upper arms and
forearms. Each part is a solid of its own thickness, filled in finely (four
samples across a cell and eight down) and read back one cell at a time: a
cell mostly filled takes its part's fill character, the near limbs denser
than the body and the body denser than the far limbs, which pass behind;
a cell filled only in part takes the character that draws its edge there.

The legs move through the key poses of a run, a tenth of a stride apart:
contact (the foot lands ahead of the hip), down (the knee gives under the
landing), passing (the free leg tucks past the planted one), up (the toes
push off behind) and flight (both feet off the ground), and the same again
on the other leg; between the keys every angle follows a smooth curve
through them. Each arm swings against the leg on its own side, bent at the
elbow. The 25 pictures hold two strides, so the scene, which shows every
second picture for two frames, runs one stride a second at the 25 fps
preset, through every one of the 25 poses in turn. A ground line runs
under the feet, its marks going back under him as fast as a planted foot.

Every picture has the same rows, each as long as the widest any picture
needs there, so that it covers all the others and no earlier picture shows
through, and no longer, so that it hides as little of the map as it can.

    python3 tools/make_runner.py [out_dir]     write the pictures (default assets/)
    python3 tools/make_runner.py --preview     print them in playing order

All arithmetic is IEEE addition, subtraction, multiplication and division
(the sines too are summed series), so the bytes are the same on every
machine.
"""

import argparse
import pathlib
import sys
from fractions import Fraction

FRAMES = 25
STRIDES = 2
NAME_DIGITS = "0123456789abcdefghijklmno"
ASSETS = pathlib.Path(__file__).resolve().parent.parent / "assets"

# The picture's size: it starts at the screen's middle less 4 columns and 6
# rows, so these are the most that a 40x24 and an 80x24 screen show whole.
MAX_WIDTH = 23
HEIGHT = 18
# The program reads no more than this of each picture.
BYTE_LIMIT = 615

# A terminal cell is about twice as tall as it is wide, so the runner is
# modelled in units of one cell width, a row being two units.
ROW_UNITS = 2
# Samples across and down a cell.
SUB_X, SUB_Y = 4, 8
# Where the ground is (the top of the last row), and where the hip sits
# across the picture: far enough right that the trailing foot fits.
HEIGHT_UNITS = (HEIGHT - 1) * ROW_UNITS
HIP_X = 11.5

# Lengths and thicknesses (radii) in units. He is 33 units, 16.5 rows, tall
# standing: a head an eighth of that, legs half of it.
HEAD_RX, HEAD_RY = 2.0, 2.1
NECK, NECK_R = 1.6, 0.6
TRUNK = 9.6
CHEST_R, WAIST_R = 1.85, 1.55
THIGH, THIGH_R = 7.8, 1.35
SHIN, SHIN_R = 7.6, 0.95
FOOT, FOOT_R, HEEL = 3.2, 0.6, 0.7
UPPER_ARM, UPPER_ARM_R = 5.4, 0.8
FOREARM, FOREARM_R = 4.8, 0.6
# The trunk leans this far forward of upright, in degrees.
LEAN = 12
# How high the flight between strides lifts him, in units, and when: the
# middle of the flight and half its length, in half strides.
FLIGHT = 2.6
FLIGHT_AT, FLIGHT_SPAN = 0.8, 0.2

# The key poses of one leg, a tenth of a stride apart, starting as its foot
# lands: thigh angle from straight down (forward positive), knee bend, and
# the foot's angle from straight down (90 is flat, pointing forward). The
# keys from 0.5 on are what the leg does while the other one runs through
# the first five.
LEG_KEYS = (
    (25, 14, 100),   # contact: heel first, ahead of the hip
    (9, 38, 90),     # down: the knee gives, the foot flat
    (-12, 26, 90),   # passing: the planted foot behind the hip now
    (-31, 10, 52),   # up: the toes push off
    (-26, 48, 14),   # flight: the leg trails
    (-12, 86, -24),  # the other's contact: the heel comes up behind
    (12, 114, -36),  # the other's down: heel tucked under the seat
    (34, 118, -10),  # the other's passing: the knee comes through
    (50, 94, 28),    # the other's up: the knee drives high
    (43, 48, 82),    # flight: the leg reaches out for the landing
)
# Each arm from the shoulder: upper arm angle from straight down (forward
# positive) and elbow bend, against the leg on its own side.
ARM_KEYS = (
    (-34, 78),   # its leg lands: the arm is back, the elbow opened
    (-22, 84),
    (0, 92),
    (22, 104),
    (32, 112),   # its leg has pushed off: the arm is forward, the hand high
    (34, 112),
    (20, 104),
    (-2, 92),
    (-24, 84),
    (-34, 78),
)

# The head, four columns by two rows, as it is drawn.
HEAD = ("/##\\", "\\##/")

# The parts, back to front: where two overlap, the later one shows.
FAR_ARM, FAR_LEG, BODY, NEAR_LEG, NEAR_ARM = range(5)
# What a mostly filled cell of each part is drawn with: near limbs densest.
FILL = {FAR_ARM: "+", FAR_LEG: "+", BODY: "#", NEAR_LEG: "@", NEAR_ARM: "@"}
# A cell filled less than this is left blank; more than FULL, filled.
EMPTY, FULL = 0.25, 0.5

GROUND = "-"
# The ground's marks repeat every GROUND_PERIOD columns: two kinds, so that
# the eye follows each back to where the same kind went, and not on to the
# other one.
GROUND_PERIOD = 25
GROUND_MARKS = {0: "+", 12: "#"}

PI = 3.14159265358979323846


def name(index: int) -> str:
    """File name of picture `index` in the cycle."""
    return f"manRun0{NAME_DIGITS[index]}.txt"


def sin_degrees(degrees: float) -> float:
    """sin by its Taylor series after reducing to -180..180 degrees."""
    d = degrees - 360 * ((degrees + 180) // 360)
    x = d * PI / 180
    term, total, k = x, x, 1
    while abs(term) > 1e-18:
        term = -term * x * x / ((2 * k) * (2 * k + 1))
        total += term
        k += 1
    return total


def cos_degrees(degrees: float) -> float:
    return sin_degrees(degrees + 90)


def along(origin, degrees_from_down, length):
    """The far end of a bone hanging from origin, swung forward (to the
    right, the way he runs) by degrees_from_down; y grows downwards."""
    x, y = origin
    return x + length * sin_degrees(degrees_from_down), y + length * cos_degrees(degrees_from_down)


def keyed(keys, phase: Fraction):
    """The values of evenly spaced, repeating keys at a phase (in turns),
    on a Catmull-Rom curve through them."""
    n = len(keys)
    at = (phase % 1) * n
    i = int(at)
    t = float(at - i)
    p0, p1, p2, p3 = (keys[(i + k) % n] for k in (-1, 0, 1, 2))
    return tuple(0.5 * (2 * b + (c - a) * t + (2 * a - 5 * b + 4 * c - d) * t * t + (3 * b - a - 3 * c + d) * t ** 3)
                 for a, b, c, d in zip(p0, p1, p2, p3))


def phase_of(index: int) -> Fraction:
    """Where picture `index` is in the stride, in turns."""
    return Fraction(STRIDES * index, FRAMES) % 1


def flight_lift(phase: Fraction) -> float:
    """How far the flight lifts him: a bump centred between one foot's
    push-off and the other's landing, twice a stride."""
    # Half strides: push-off at 0.6 of one, the next landing at its end.
    t = ((float(phase * 2 % 1) - FLIGHT_AT + 0.5) % 1 - 0.5) / FLIGHT_SPAN
    return FLIGHT * max(0.0, 1 - t * t)


def limbs(phase: Fraction):
    """The bones of the pose at a phase, as (part, start, end, radius at
    start, radius at end), with the hip at (0, 0); and the head's centre."""
    hip = (0.0, 0.0)
    shoulder = along(hip, 180 - LEAN, TRUNK)
    # The chest is rounded off below the shoulders, so that the neck shows
    # between it and the head, which is carried a little further forward.
    chest = along(hip, 180 - LEAN, TRUNK - CHEST_R)
    neck = along(shoulder, 180 - LEAN - 6, NECK)
    head = along(neck, 180 - LEAN - 6, HEAD_RY * 0.7)
    bones = [(BODY, hip, chest, WAIST_R, CHEST_R), (BODY, chest, neck, NECK_R, NECK_R)]
    for leg, arm, offset in ((NEAR_LEG, NEAR_ARM, Fraction(0)), (FAR_LEG, FAR_ARM, Fraction(1, 2))):
        thigh, knee_bend, foot = keyed(LEG_KEYS, phase - offset)
        knee = along(hip, thigh, THIGH)
        ankle = along(knee, thigh - knee_bend, SHIN)
        toe = along(ankle, foot, FOOT)
        heel = along(ankle, foot + 180, HEEL)
        bones += [(leg, hip, knee, THIGH_R, THIGH_R * 0.8), (leg, knee, ankle, SHIN_R, SHIN_R * 0.8),
                  (leg, heel, toe, FOOT_R, FOOT_R * 0.8)]
        upper, elbow_bend = keyed(ARM_KEYS, phase - offset)
        elbow = along(shoulder, upper, UPPER_ARM)
        hand = along(elbow, upper + elbow_bend, FOREARM)
        bones += [(arm, shoulder, elbow, UPPER_ARM_R, UPPER_ARM_R * 0.9), (arm, elbow, hand, FOREARM_R, FOREARM_R)]
    return bones, head


def lowest(bones):
    """How far below the hip his lowest point reaches, in units."""
    return max(max(a[1] + ra, b[1] + rb) for part, a, b, ra, rb in bones if part in (NEAR_LEG, FAR_LEG))


def placed(index: int):
    """The pose of picture `index` on the picture's grid (units from its
    top left): the lower foot on the ground, unless the flight lifts both."""
    phase = phase_of(index)
    bones, head = limbs(phase)
    dx = HIP_X
    dy = HEIGHT_UNITS - lowest(bones) - flight_lift(phase)

    def move(p):
        return p[0] + dx, p[1] + dy

    # The head sits square on the grid, two columns either side of its
    # middle and a row above and below, where it reads as a round head and
    # not as a smudge.
    hx, hy = move(head)
    head = (float(round(hx)), float(ROW_UNITS * round(hy / ROW_UNITS)))
    return [(part, move(a), move(b), ra, rb) for part, a, b, ra, rb in bones], head



def inside_bone(px, py, a, b, ra, rb):
    """Whether a point is within a tapered bone: the nearest point of the
    segment, and the radius there."""
    ax, ay = a
    bx, by = b
    vx, vy = bx - ax, by - ay
    length2 = vx * vx + vy * vy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * vx + (py - ay) * vy) / length2))
    qx, qy = ax + t * vx - px, ay + t * vy - py
    r = ra + (rb - ra) * t
    return qx * qx + qy * qy <= r * r


def sample(index: int):
    """For every sample point of the picture, the frontmost part there, or
    None: rows of lists, SUB_Y per row of cells and SUB_X per column."""
    bones, (hx, hy) = placed(index)
    grid = []
    for sy in range((HEIGHT - 1) * SUB_Y):
        py = (sy + 0.5) * ROW_UNITS / SUB_Y
        line = []
        for sx in range(MAX_WIDTH * SUB_X):
            px = (sx + 0.5) / SUB_X
            front = None
            ex, ey = (px - hx) / HEAD_RX, (py - hy) / HEAD_RY
            if ex * ex + ey * ey <= 1:
                front = BODY
            for part, a, b, ra, rb in bones:
                if (front is None or part > front) and inside_bone(px, py, a, b, ra, rb):
                    front = part
            line.append(front)
        grid.append(line)
    return grid


def edge_char(points):
    """The character for a cell filled only in part, from where in it the
    filled samples lie: off to one side, the edge of a solid facing the
    other way; through the middle, a line along them."""
    n = len(points)
    mx = sum(x for x, _ in points) / n
    my = sum(y for _, y in points) / n
    # Offsets from the cell's middle, a cell being one by one.
    dx, dy = mx - 0.5, my - 0.5
    if dx * dx + dy * dy > 0.018:
        if abs(dy) > 2 * abs(dx):
            return "_" if dy > 0 else "-"
        if abs(dx) > 2 * abs(dy):
            return "(" if dx < 0 else ")"
        return "/" if (dx > 0) == (dy > 0) else "\\"
    # Through the middle: the line's own slope, measured in screen shape
    # (a cell twice as tall as wide).
    sxx = sum((x - mx) ** 2 for x, _ in points)
    syy = sum((2 * (y - my)) ** 2 for _, y in points)
    sxy = sum((x - mx) * 2 * (y - my) for x, y in points)
    if syy > 3 * sxx:
        return "|"
    if sxx > 3 * syy:
        return "-"
    return "\\" if sxy > 0 else "/"


def figure(index: int):
    """The runner of picture `index` as rows of characters, without the
    ground row and without any padding."""
    grid = sample(index)
    rows = []
    for r in range(HEIGHT - 1):
        line = []
        for c in range(MAX_WIDTH):
            parts = {}
            points = []
            for j in range(SUB_Y):
                for i in range(SUB_X):
                    part = grid[r * SUB_Y + j][c * SUB_X + i]
                    if part is not None:
                        parts[part] = parts.get(part, 0) + 1
                        points.append((((i + 0.5) / SUB_X, (j + 0.5) / SUB_Y), part))
            cell = SUB_X * SUB_Y
            if len(points) < EMPTY * cell:
                line.append(" ")
                continue
            front = max(parts)
            mine = [pt for pt, p in points if p == front]
            if len(mine) >= FULL * cell:
                line.append(FILL[front])
            elif len(points) >= FULL * cell:
                # A part in front of another: its own edge, if it has a fair
                # share of the cell, or else what it covers shows.
                if len(mine) >= EMPTY * cell:
                    line.append(edge_char(mine))
                else:
                    line.append(FILL[max(p for p in parts if p != front)])
            else:
                line.append(edge_char([pt for pt, _ in points]))
        rows.append(line)
    # The head is drawn whole, its corners rounded off.
    _, (hx, hy) = placed(index)
    top, left = int(hy) // ROW_UNITS - 1, int(hx) - 2
    for dr, text in enumerate(HEAD):
        rows[top + dr][left:left + len(text)] = list(text)
    return ["".join(line).rstrip() for line in rows]


def ground(index: int, width: int) -> str:
    """The ground row of picture `index`: its marks moved back by as far as
    his planted foot goes back by then."""
    shift = GROUND_SPEED * index
    cells = []
    for c in range(width):
        at = (c + shift) % GROUND_PERIOD
        cells.append(GROUND_MARKS.get(at, GROUND))
    return "".join(cells)


def planted_foot_speed() -> float:
    """How far back a planted foot goes from one picture to the next, in
    columns: the near ankle's travel between just after its landing and
    its mid-stance, which it spends on the ground."""
    def ankle_x(phase):
        bones, _ = limbs(phase)
        return next(b[0] for part, a, b, _, _ in bones if part == NEAR_LEG and a != (0.0, 0.0))

    early, late = Fraction(1, 20), Fraction(1, 5)
    per_stride = (ankle_x(early) - ankle_x(late)) / float(late - early)
    return per_stride * STRIDES / FRAMES


# The ground's marks move a whole number of columns a picture, which brings
# them round to where they started after the 25 pictures, the period being
# 25 columns.
GROUND_SPEED = round(planted_foot_speed())


def pictures():
    """All 25 pictures, in cycle order, padded to one shared footprint:
    each row as long as the longest any picture has there (a row that none
    draws on is empty), and the ground under all of them."""
    figures = [figure(i) for i in range(FRAMES)]
    widths = [max(len(f[r]) for f in figures) for r in range(HEIGHT - 1)]
    width = max(widths)
    out = []
    for i, rows in enumerate(figures):
        lines = [rows[r].ljust(widths[r]) for r in range(HEIGHT - 1)]
        lines.append(ground(i, width))
        out.append("".join(line + "\n" for line in lines))
    if width > MAX_WIDTH or max(map(len, out)) > BYTE_LIMIT:
        raise ValueError(f"the runner takes {width} columns and {max(map(len, out))} bytes, more than "
                         f"the {MAX_WIDTH} and {BYTE_LIMIT} every screen can show")
    return out


def build(out_dir: pathlib.Path) -> None:
    out_dir.mkdir(parents=True, exist_ok=True)
    for i, text in enumerate(pictures()):
        (out_dir / name(i)).write_bytes(text.encode("ascii"))


def playing_order():
    """The order the scene shows them in: every second picture, twice round."""
    return [(2 * k) % FRAMES for k in range(FRAMES)]


def preview(order, per_line: int = 5) -> str:
    """The pictures in `order` side by side, a few to a line, for eyeballing."""
    pics = [p.split("\n")[:-1] for p in pictures()]
    width = max(len(line) for p in pics for line in p)
    blocks = []
    for start in range(0, len(order), per_line):
        chunk = order[start:start + per_line]
        rows = [" | ".join(f"{i:^{width}}" for i in chunk)]
        for r in range(HEIGHT):
            rows.append(" | ".join(pics[i][r].ljust(width) for i in chunk))
        blocks.append("\n".join(rows))
    return "\n\n".join(blocks) + "\n"


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out_dir", nargs="?", type=pathlib.Path, default=ASSETS)
    parser.add_argument("--preview", action="store_true",
                        help="print the pictures in the order the scene plays them")
    args = parser.parse_args(argv)
    if args.preview:
        sys.stdout.write(preview(playing_order()))
        return 0
    build(args.out_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main())
