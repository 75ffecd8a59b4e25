#!/usr/bin/env python3
"""Makes the 25 pictures of the man running on the spot (assets/manRun0?.txt).

The pictures come from a posed skeleton of a runner in proportion, seen
from the side: a head, a neck, a trunk leaning into the run, thighs, shins
and feet, upper arms and forearms. Each bone is a tapered solid of its own
thickness, the near limbs a little thicker than the far ones, which pass
behind the body. The figure is filled in finely, eight samples across a cell
and sixteen down, and each cell is drawn by the shape of what it covers,
the part in front deciding: covered whole, the part's fill (# the body, @ a
near limb); crossed by a bone's middle line, the line of its slope (| / \\
- _, a flat one stepping along the cells' floors) or, at a knee or elbow,
the bend < or >; only grazed, the edge of the solid there, ( ) on a side
facing left or right. A cell a middle line crosses is never blank, so each
limb is one unbroken line, and hands and feet end in a stroke, not a blob.
The far limbs, further off, are a thin chain of + along their middle lines,
so that near and far are told apart at a glance and never cross as two
alike.

The legs move through the key poses of a run, a tenth of a stride apart:
contact (the foot lands ahead of the hip), down (the knee gives under the
landing), passing (the free leg tucks past the planted one), up (the toes
push off behind) and flight (both feet off the ground), and the same again
on the other leg; between the keys every angle follows a smooth curve
through them. Each arm swings against the leg on its own side, bent at the
elbow. The 25 pictures hold two strides, so the scene, which shows every
second picture for two frames, runs one stride a second at the 25 fps
preset, through every one of the 25 poses in turn.

Every picture has the same rows, each as long as the widest any picture
needs there, and its own blanks make a ring a cell wide all round the
figure, above, below and at both ends of every row, so that whatever the
map shows beside him never touches him. A ground line runs under the feet
with one mark every GROUND_PERIOD columns, going back under him as fast as a
planted foot: the scene shows every second picture, so the mark steps back
twice that between two shown pictures, less than a third of the way to the
next mark, and is never seen to step forward.

    python3 tools/make_runner.py [out_dir]     write the pictures (default assets/)
    python3 tools/make_runner.py --preview     print them in playing order

All arithmetic is IEEE addition, subtraction, multiplication, division and
square roots, which round the same everywhere (the sines are summed
series), so the bytes are the same on every machine.
"""

import argparse
import math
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
SUB_X, SUB_Y = 8, 16
# The ground is the last row, and the ring of blanks the first row and the
# first and last columns: the figure stands in what is left.
GROUND_Y = (HEIGHT - 1) * ROW_UNITS
TOP_Y = ROW_UNITS
LEFT_X, RIGHT_X = 1.0, float(MAX_WIDTH - 1)

# Lengths and thicknesses (radii) in units. He is 28 units, 14 rows, tall
# standing: a head about an eighth of that, legs half of it.
HEAD_RX, HEAD_RY = 1.9, 2.0
NECK, NECK_R = 1.3, 0.55
TRUNK = 9.2
CHEST_R, WAIST_R = 1.75, 1.4
THIGH, THIGH_R = 7.6, 1.2
SHIN, SHIN_R = 7.4, 0.75
FOOT, FOOT_R, HEEL = 2.8, 0.45, 0.5
UPPER_ARM, UPPER_ARM_R = 5.2, 0.6
FOREARM, FOREARM_R = 4.4, 0.45
# The far limbs are this much thinner than the near ones, being further off.
FAR_SCALE = 0.8
# The trunk leans this far forward of upright, in degrees.
LEAN = 12
# How high the flight between strides lifts him, in units, and when: the
# middle of the flight and half its length, in half strides.
FLIGHT = 2.2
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
# What a cell covered whole by each part is drawn with: the near limbs the
# heaviest, the far ones the lightest.
FILL = {FAR_ARM: "+", FAR_LEG: "+", BODY: "#", NEAR_LEG: "@", NEAR_ARM: "@"}
# A cell covered less than this is left blank, unless a bone's middle line
# crosses it; a part with less than PART of a cell gives way to the one
# behind it.
EMPTY, PART, FULL = 0.2, 0.3, 0.7
# A far limb's cell its middle line misses is drawn when at least this much
# of it is covered.
FAR_LINE = 0.5

GROUND = "-"
MARK = "+"
# One mark on the ground every GROUND_PERIOD columns: 25 pictures moving it
# GROUND_SPEED columns each bring it round to where it started.
GROUND_PERIOD = 25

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
    sides = ((NEAR_LEG, NEAR_ARM, Fraction(0), 1.0), (FAR_LEG, FAR_ARM, Fraction(1, 2), FAR_SCALE))
    for leg, arm, offset, k in sides:
        thigh, knee_bend, foot = keyed(LEG_KEYS, phase - offset)
        knee = along(hip, thigh, THIGH)
        ankle = along(knee, thigh - knee_bend, SHIN)
        toe = along(ankle, foot, FOOT)
        heel = along(ankle, foot + 180, HEEL)
        bones += [(leg, hip, knee, k * THIGH_R, k * THIGH_R * 0.8),
                  (leg, knee, ankle, k * SHIN_R, k * SHIN_R * 0.8),
                  (leg, heel, toe, k * FOOT_R, k * FOOT_R * 0.8)]
        upper, elbow_bend = keyed(ARM_KEYS, phase - offset)
        elbow = along(shoulder, upper, UPPER_ARM)
        hand = along(elbow, upper + elbow_bend, FOREARM)
        bones += [(arm, shoulder, elbow, k * UPPER_ARM_R, k * UPPER_ARM_R * 0.9),
                  (arm, elbow, hand, k * FOREARM_R, k * FOREARM_R * 0.8)]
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
    dy = GROUND_Y - lowest(bones) - flight_lift(phase)

    def move(p):
        return p[0] + dx, p[1] + dy

    # The head sits square on the grid, two columns either side of its
    # middle and a row above and below, where it reads as a round head and
    # not as a smudge.
    hx, hy = move(head)
    head = (float(round(hx)), float(ROW_UNITS * round(hy / ROW_UNITS)))
    return [(part, move(a), move(b), ra, rb) for part, a, b, ra, rb in bones], head



def hip_across() -> float:
    """Where the hip sits across the picture: in the middle of the room the
    ring leaves, between the furthest any pose reaches back and forward."""
    back, forward = [], []
    for index in range(FRAMES):
        bones, head = limbs(phase_of(index))
        back += [min(a[0] - ra, b[0] - rb) for _, a, b, ra, rb in bones] + [head[0] - 2]
        forward += [max(a[0] + ra, b[0] + rb) for _, a, b, ra, rb in bones] + [head[0] + 2]
    return (LEFT_X + RIGHT_X) / 2 - (min(back) + max(forward)) / 2


HIP_X = hip_across()


def square(x: float) -> float:
    return x * x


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
    """The figure filled in finely: for every sample point of the rows above
    the ground, the frontmost part there or None (SUB_Y rows of samples a
    row of cells, SUB_X a column); and, for each cell that a bone's middle
    line crosses, what crosses it: (part, bone, length, where) for each
    bone, where being the mean point of the line in the cell, in cells."""
    bones, (hx, hy) = placed(index)
    rows, columns = (HEIGHT - 1) * SUB_Y, MAX_WIDTH * SUB_X
    grid = [[None] * columns for _ in range(rows)]
    to_x, to_y = SUB_X, SUB_Y / ROW_UNITS  # samples a unit

    def fill(part, inside, left, top, right, bottom):
        for sy in range(max(0, int(top * to_y)), min(rows, int(bottom * to_y) + 1)):
            py = (sy + 0.5) / to_y
            line = grid[sy]
            for sx in range(max(0, int(left * to_x)), min(columns, int(right * to_x) + 1)):
                if (line[sx] is None or line[sx] <= part) and inside((sx + 0.5) / to_x, py):
                    line[sx] = part

    fill(BODY, lambda px, py: square((px - hx) / HEAD_RX) + square((py - hy) / HEAD_RY) <= 1,
         hx - HEAD_RX, hy - HEAD_RY, hx + HEAD_RX, hy + HEAD_RY)
    crossed = {}
    for number, (part, a, b, ra, rb) in sorted(enumerate(bones), key=lambda nb: nb[1][0]):
        r = max(ra, rb)
        fill(part, lambda px, py, a=a, b=b, ra=ra, rb=rb: inside_bone(px, py, a, b, ra, rb),
             min(a[0], b[0]) - r, min(a[1], b[1]) - r, max(a[0], b[0]) + r, max(a[1], b[1]) + r)
        steps = 64
        length = math.sqrt(square(b[0] - a[0]) + square(b[1] - a[1])) / steps
        along_cells = {}
        for k in range(steps):
            t = (k + 0.5) / steps
            x, y = a[0] + (b[0] - a[0]) * t, (a[1] + (b[1] - a[1]) * t) / ROW_UNITS
            along_cells.setdefault((int(y // 1), int(x // 1)), []).append((x % 1, y % 1))
        for cell, points in along_cells.items():
            where = (sum(p[0] for p in points) / len(points), sum(p[1] for p in points) / len(points))
            crossed.setdefault(cell, []).append((part, number, length * len(points), where))
    return grid, crossed, bones


def direction(bone):
    """A bone's direction on the screen, in cells across and down."""
    _, a, b, _, _ = bone
    return b[0] - a[0], (b[1] - a[1]) / ROW_UNITS


# Where a line turns from one character to the next, as rows down a column
# across: half way, on the screen, between the slopes that | / and - draw
# (a / runs a row down a column across, 63 degrees on a cell twice as tall
# as it is wide): 32 and 77 degrees.
FLAT, STEEP = 0.31, 2.12


def line_char(dx, dy, low):
    """The character that draws a line going dx cells across and dy down,
    low being how far down the cell it crosses (0 to 1): a flat one low in
    its cell is drawn on the cell's floor."""
    if abs(dy) > STEEP * abs(dx):
        return "|"
    if abs(dy) < FLAT * abs(dx):
        return "_" if low > 0.6 else "-"
    if abs(dy) < abs(dx) and low > 0.7:
        # Flatter than the character: it steps along the cells' floors.
        return "_"
    return "\\" if (dx > 0) == (dy > 0) else "/"


def edge_char(dx, dy, mx, my):
    """The character for the edge of a solid running dx across and dy down,
    the solid lying towards (mx, my), the middle of what it covers of the
    cell (0 to 1 each way)."""
    if abs(dy) > STEEP * abs(dx):
        return "(" if mx > 0.5 else ")"
    if abs(dy) < FLAT * abs(dx):
        return "_" if my > 0.5 else "-"
    return "\\" if (dx > 0) == (dy > 0) else "/"


def bend_char(first, second):
    """The character for a joint between two bones given by their
    directions away from it: < or > where the bend points back or forward,
    or None when the limb goes on nearly straight or bends up or down."""
    (ax, ay), (bx, by) = first, second
    la, lb = math.sqrt(ax * ax + ay * ay), math.sqrt(bx * bx + by * by)
    if la == 0 or lb == 0 or (ax * bx + ay * by) / (la * lb) < -0.5:
        return None
    px, py = -(ax / la + bx / lb), -(ay / la + by / lb)
    if abs(px) < abs(py):
        return None
    return ">" if px > 0 else "<"


def figure(index: int):
    """The runner of picture `index` as rows of characters, without the
    ground row and without any padding."""
    grid, crossed, bones = sample(index)
    cell_samples = SUB_X * SUB_Y
    rows = []
    for r in range(HEIGHT - 1):
        line = []
        for c in range(MAX_WIDTH):
            points = {}
            for j in range(SUB_Y):
                row = grid[r * SUB_Y + j]
                for i in range(SUB_X):
                    part = row[c * SUB_X + i]
                    if part is not None:
                        points.setdefault(part, []).append(((i + 0.5) / SUB_X, (j + 0.5) / SUB_Y))
            lines = crossed.get((r, c), [])
            total = sum(map(len, points.values()))
            if total < EMPTY * cell_samples and not lines:
                line.append(" ")
                continue
            # The part in front shows, unless it only grazes the cell.
            parts = sorted(set(points) | {p for p, _, _, _ in lines}, reverse=True)
            shown = next((p for p in parts if len(points.get(p, ())) >= PART * cell_samples
                          or any(p == q for q, _, _, _ in lines)), parts[0])
            covered = [pt for p in parts if p >= shown for pt in points.get(p, ())]
            mine = [crossing for crossing in lines if crossing[0] == shown]
            if shown in (FAR_ARM, FAR_LEG):
                # The far limbs, further off and in the body's shadow, are a
                # thin chain of their fill along their middle lines.
                on_line = mine or len(covered) >= FAR_LINE * cell_samples
                line.append(FILL[shown] if on_line else " ")
            elif len(covered) >= FULL * cell_samples:
                line.append(FILL[shown])
            elif mine:
                # A bone's middle line: the line it draws, or at a joint of
                # two bones the bend between them.
                mine.sort(key=lambda crossing: -crossing[2])
                char = None
                if len(mine) > 1 and bones[mine[0][1]][0] != BODY:
                    one, two = bones[mine[0][1]], bones[mine[1][1]]
                    joint = one[1] if one[1] in (two[1], two[2]) else one[2]
                    away = []
                    for bone in (one, two):
                        dx, dy = direction(bone)
                        away.append((dx, dy) if bone[1] == joint else (-dx, -dy))
                    char = bend_char(*away)
                if char is None:
                    dx, dy = direction(bones[mine[0][1]])
                    char = line_char(dx, dy, mine[0][3][1])
                line.append(char)
            else:
                near = min((bone for bone in bones if bone[0] == shown),
                           key=lambda bone: distance_to(bone, c + 0.5, (r + 0.5) * ROW_UNITS), default=None)
                mx = sum(x for x, _ in covered) / len(covered)
                my = sum(y for _, y in covered) / len(covered)
                dx, dy = direction(near) if near else (0.0, 1.0)
                line.append(edge_char(dx, dy, mx, my))
        rows.append(line)
    # The head is drawn whole, its corners rounded off.
    _, (hx, hy) = placed(index)
    top, left = int(hy) // ROW_UNITS - 1, int(hx) - 2
    for dr, text in enumerate(HEAD):
        rows[top + dr][left:left + len(text)] = list(text)
    return ["".join(line).rstrip() for line in rows]


def distance_to(bone, px, py):
    """How far a point is from a bone's middle line, in units."""
    _, (ax, ay), (bx, by), _, _ = bone
    vx, vy = bx - ax, by - ay
    length2 = vx * vx + vy * vy
    t = 0.0 if length2 == 0 else max(0.0, min(1.0, ((px - ax) * vx + (py - ay) * vy) / length2))
    qx, qy = ax + t * vx - px, ay + t * vy - py
    return math.sqrt(qx * qx + qy * qy)


def ground(index: int, width: int) -> str:
    """The ground row of picture `index`: its mark moved back by as far as
    his planted foot goes back by then."""
    shift = GROUND_SPEED * index
    return "".join(MARK if (c + shift) % GROUND_PERIOD == 0 else GROUND for c in range(width))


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


# The ground's mark moves a whole number of columns a picture, which brings
# it round to where it started after the 25 pictures, the period being 25
# columns.
GROUND_SPEED = round(planted_foot_speed())


def ringed(figures):
    """Each row's length in every picture: one more than the last column
    any picture draws on in that row or the rows either side, so that a
    blank follows him everywhere."""
    last = [max((len(f[r]) - 1 for f in figures if f[r]), default=-1) for r in range(HEIGHT - 1)]
    widths = []
    for r in range(HEIGHT - 1):
        near = [last[rr] for rr in (r - 1, r, r + 1) if 0 <= rr < HEIGHT - 1]
        widths.append(max(near) + 2 if max(near) >= 0 else 0)
    return widths


def pictures():
    """All 25 pictures, in cycle order, padded to one shared footprint with
    a ring of blanks round him, and the ground under all of them."""
    figures = [figure(i) for i in range(FRAMES)]
    widths = ringed(figures)
    width = max(widths)
    out = []
    for i, rows in enumerate(figures):
        lines = [rows[r].ljust(widths[r]) for r in range(HEIGHT - 1)]
        # The ground runs on as far as any screen shows it.
        lines.append(ground(i, MAX_WIDTH))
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
