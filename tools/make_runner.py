#!/usr/bin/env python3
"""Makes the 25 pictures of the man running on the spot (assets/manRun0?.txt).

The pictures come from nothing but a small stick skeleton: hips, knees,
ankles, toes, shoulders, elbows, hands and head. Every joint angle is a short
sum of sines of the cycle phase (phase = index / 25); the bones are then drawn
as line characters chosen by their slope, and the head as an 'O'.

    python3 tools/make_runner.py [out_dir]     write the pictures (default assets/)
    python3 tools/make_runner.py --preview     print them in playing order

All trigonometry is done with the decimal module at a fixed precision and the
joints are rounded to a 1/256-cell grid before any drawing decision, so the
bytes never depend on how a platform's libm rounds its last bit.
"""

import argparse
import decimal
import functools
import pathlib
import sys
from decimal import Decimal
from fractions import Fraction

FRAMES = 25
WIDTH = 9
HEIGHT = 12
NAME_DIGITS = "0123456789abcdefghijklmno"
ASSETS = pathlib.Path(__file__).resolve().parent.parent / "assets"

# Joints are rounded to 1/GRID of a cell before anything is drawn.
GRID = 256
# A terminal cell is about twice as tall as it is wide, so the skeleton is
# modelled in "units" of one cell width; a row is two units high.
ROW_UNITS = 2
# Nine columns are far too few for a runner's stride at life size, so every
# distance across is drawn at this fraction of its length.
NARROW = Decimal("0.62")

# Bone lengths in units (cell widths). The trunk and neck are whole rows, so
# hip, shoulders and head cross row boundaries together as he bounces and
# the back keeps its length; the neck leaves one row of back between the
# head and the arms.
THIGH = Decimal("5.5")
SHIN = Decimal("5.5")
FOOT = Decimal("1.8")
TRUNK = Decimal("6.0")
NECK = Decimal("4.0")
UPPER_ARM = Decimal("3.0")
FOREARM = Decimal("3.0")

# Where the hip sits across the picture: in the middle of column 4, the
# middle column.
HIP_X = Decimal("4.5")
# The ground is four fifths of the way down the bottom row, low enough in
# the cell that a foot flat on it is '_'.
GROUND = Decimal("23.6")
# How far the hip rises and falls either side of its middle height (units),
# and the phase of the first low point, in the near leg's mid-stance.
BOUNCE = Decimal("0.9")
# How far the free bounce would carry the feet below the ground (units): the
# ground takes that up, which keeps the planted foot down through its stance.
SINK = Decimal("0.4")
LOWEST_AT = Decimal("0.17")

PI = Decimal("3.14159265358979323846264338327950288419716939937510")


def name(index: int) -> str:
    """File name of picture `index` in the cycle."""
    return f"manRun0{NAME_DIGITS[index]}.txt"


def _context() -> decimal.Context:
    # A private context: nobody else's precision or rounding can leak in.
    return decimal.Context(prec=40, rounding=decimal.ROUND_HALF_EVEN)


def sin_turns(turns: Decimal) -> Decimal:
    """sin(2*pi*turns), by Taylor series in decimal arithmetic."""
    ctx = _context()
    turns = ctx.subtract(turns, ctx.to_integral_value(turns))  # now in [-0.5, 0.5]
    x = ctx.multiply(ctx.multiply(2, PI), turns)
    term, total, k = x, x, 1
    x2 = ctx.multiply(x, x)
    while ctx.abs(term) > Decimal("1e-35"):
        term = ctx.divide(ctx.multiply(ctx.minus(term), x2), (2 * k) * (2 * k + 1))
        total = ctx.add(total, term)
        k += 1
    return total


def cos_turns(turns: Decimal) -> Decimal:
    return sin_turns(_context().add(turns, Decimal("0.25")))


def wave(phase: Decimal, mean: int, *harmonics) -> Decimal:
    """An angle in degrees: mean + sum of amp * sin(2*pi*(n*phase - shift)).

    Each harmonic is (n, amplitude in degrees, shift in turns as a string);
    whole-number harmonics keep the angle exactly periodic over the cycle.
    """
    ctx = _context()
    angle = Decimal(mean)
    for n, amp, shift in harmonics:
        arg = ctx.subtract(ctx.multiply(n, phase), Decimal(shift))
        angle = ctx.add(angle, ctx.multiply(amp, sin_turns(arg)))
    return angle


def step(origin, degrees_from_down: Decimal, length: Decimal):
    """The far end of a bone hanging from `origin`.

    Angles are measured from straight down, positive swinging forward (to the
    right, the way he runs). Coordinates are units right and units down.
    """
    ctx = _context()
    turns = ctx.divide(degrees_from_down, 360)
    x, y = origin
    return (ctx.add(x, ctx.multiply(length, sin_turns(turns))),
            ctx.add(y, ctx.multiply(length, cos_turns(turns))))


def leg_angles(phase: Decimal):
    """(thigh, shin, foot) angles from straight down for one leg.

    Phase 0 is this foot landing a little ahead of the hip; it pushes off
    about a third of the way round. The thigh is furthest back at push-off
    and furthest forward as the knee drives through late in the swing. The
    knee gives a little under the landing and folds right up in mid-swing,
    heel towards the seat. The foot stays square to the shin, so it lies
    flat while planted, and points the toe down as it leaves the ground.
    The thigh's third harmonic squares its swing off: the legs pass each
    other quickly and spend most of the cycle apart, where they read best.
    """
    thigh = wave(phase, 18, (1, 33, "0.60"), (2, 11, "0.10"), (3, 6, "0.80"))
    knee = wave(phase, 53, (1, 33, "0.38"), (2, 18, "0.07"), (3, 8, "0.28"))
    ctx = _context()
    shin = ctx.subtract(thigh, knee)
    foot = wave(phase, 84, (1, 18, "0.72"), (2, 11, "0.08"))
    return thigh, shin, ctx.add(shin, foot)


def arm_angles(phase: Decimal):
    """(upper arm, forearm) angles from straight down for one arm.

    Each arm swings against the leg on its own side: furthest forward when
    that leg pushes off behind. The swing is squared off like the thigh's,
    so the upper arms are seldom both hidden behind the back. The elbow
    stays bent a little past a right angle, closing as the hand comes up in
    front and opening as it goes back.
    """
    upper = wave(phase, -5, (1, 50, "0.13"), (3, 10, "0.39"))
    elbow = wave(phase, 108, (1, 15, "0.13"))
    return upper, _context().add(upper, elbow)


def pose(index: int):
    """Joint positions for picture `index` in life-size units from the hip.

    The hip itself rides up and down: lowest in each mid-stance, when the
    knee gives under the landing, and highest in the flight between strides.
    """
    ctx = _context()
    phase = ctx.divide(index, FRAMES)
    bounce = ctx.multiply(BOUNCE, cos_turns(ctx.multiply(2, ctx.subtract(phase, LOWEST_AT))))
    hip = (Decimal(0), bounce)
    # Bolt upright: a lean would only shift the shoulders, and the arms with
    # them, off the back's column.
    lean = Decimal(180)
    joints = {"hip": hip}
    joints["shoulder"] = step(hip, lean, TRUNK)
    joints["head"] = step(joints["shoulder"], lean, NECK)
    for side, offset in (("near", "0"), ("far", "0.5")):
        leg_phase = ctx.subtract(phase, Decimal(offset))
        thigh, shin, foot = leg_angles(leg_phase)
        joints[side + "_knee"] = step(hip, thigh, THIGH)
        joints[side + "_ankle"] = step(joints[side + "_knee"], shin, SHIN)
        joints[side + "_toe"] = step(joints[side + "_ankle"], foot, FOOT)
        upper, fore = arm_angles(leg_phase)
        joints[side + "_elbow"] = step(joints["shoulder"], upper, UPPER_ARM)
        joints[side + "_hand"] = step(joints[side + "_elbow"], fore, FOREARM)
    return joints


def _lowest_foot(joints) -> Decimal:
    """How far down the lower foot reaches (units; y grows downwards)."""
    return max(y for joint, (x, y) in joints.items() if joint.endswith(("_ankle", "_toe")))


@functools.lru_cache(maxsize=None)
def _lowest_in_cycle() -> Decimal:
    """How far below the hip's middle height the feet reach, at most."""
    return max(_lowest_foot(pose(i)) for i in range(FRAMES))


def skeleton(index: int):
    """Joint positions for picture `index`, as a dict of name -> grid (x, y).

    The cycle hangs SINK below the height at which its lowest foot would
    just touch the ground, and the ground holds him up: whenever a foot
    would go through it, the whole body rises until that foot stands on it.
    So a foot stays planted on the bottom row all through its stance, and
    only the flight between strides lifts both off.
    """
    ctx = _context()
    joints = pose(index)
    drop = min(ctx.add(ctx.subtract(GROUND, _lowest_in_cycle()), SINK),
               ctx.subtract(GROUND, _lowest_foot(joints)))
    return {k: to_grid((ctx.add(HIP_X, ctx.multiply(NARROW, x)), ctx.add(drop, y)))
            for k, (x, y) in joints.items()}


def to_grid(point):
    """Units -> integer grid coordinates (GRID per cell), rounded half-even."""
    ctx = _context()
    x, y = point
    gx = ctx.multiply(x, GRID).to_integral_value(decimal.ROUND_HALF_EVEN, ctx)
    gy = ctx.divide(ctx.multiply(y, GRID), ROW_UNITS).to_integral_value(decimal.ROUND_HALF_EVEN, ctx)
    return int(gx), int(gy)


# Limbs as chains of joints, each with a layer: where they cross, the higher
# layer shows. The far limbs pass behind the body and the near ones in front.
LIMBS = (
    (("shoulder", "far_elbow", "far_hand"), 0),
    (("hip", "far_knee", "far_ankle", "far_toe"), 1),
    (("hip", "near_knee", "near_ankle", "near_toe"), 2),
    (("shoulder", "near_elbow", "near_hand"), 3),
)
TORSO_LAYER = 4
HEAD_LAYER = 5
# Hands and toes have nothing hanging from them.
LOOSE_ENDS = ("_hand", "_toe")


def direction(dx: int, dy: int):
    """One of the eight compass steps, (-1, 0 or 1) across and down, for a
    line running dx across and dy down, on the same slopes as slope_char."""
    across, down = abs(dx), abs(dy)
    sx = (dx > 0) - (dx < 0)
    sy = (dy > 0) - (dy < 0)
    if across * 3 <= down:
        return 0, sy
    if down * 2 <= across:
        return sx, 0
    return sx, sy


def joint_char(to_parent, to_child):
    """The character for a knee or elbow whose bones leave it in these two
    compass directions, or None where the line characters show the bend.

    A bend sharper than a right angle is drawn as the corner it makes: an
    elbow pointing back is '<', and an arm folded with both bones rising
    from the elbow 'v'. A corner pointing forward is left to the lines, as
    a '>' on the end of a tucked-back shin reads as an arrowhead.
    """
    (ax, ay), (bx, by) = to_parent, to_child
    if ax * bx + ay * by <= 0:
        return None
    if ax > 0 and bx > 0:
        return "<"
    if ay < 0 and by < 0:
        return "v"
    return None


def slope_char(dx: int, dy: int, y_in_cell: Fraction) -> str:
    """The character for a line running dx across and dy down (grid units).

    Steepness is judged in cells: '/' and '\\' step one column per row, so
    they take lines between half and twice that slope. A flat line low in its
    cell is drawn as '_' and a flat line high in it as '-'.
    """
    across, down = abs(dx), abs(dy)
    if across * 3 <= down:
        return "|"
    if down * 2 <= across:
        return "_" if y_in_cell >= Fraction(2, 3) else "-"
    return "\\" if (dx > 0) == (dy > 0) else "/"


def bone_cells(a, b, loose_end=False):
    """The cells of the bone from grid point a to b, in order, with characters.

    One cell per step along whichever of rows or columns the bone crosses
    more of, sampled at the cell's middle, so a line never doubles up. A
    loose end (a hand or a toe, with nothing hanging from it) only takes its
    last cell if it reaches that cell's middle; otherwise a short foot just
    grazing the next column would stick out a whole character. Any other
    bone ends in the cell its far joint is in, even where sampling at the
    middle stopped a row or column short: that is where the next bone
    starts, and a knee or ankle left out would break the limb.
    """
    (x0, y0), (x1, y1) = a, b
    dx, dy = x1 - x0, y1 - y0
    if dx == 0 and dy == 0:
        return []
    steep = abs(dy) >= abs(dx)
    m0, m1, n0, n1 = (y0, y1, x0, x1) if steep else (x0, x1, y0, y1)
    lo, hi = min(m0, m1), max(m0, m1)
    first, last = m0 // GRID, m1 // GRID
    direction = 1 if last >= first else -1
    cells = []
    for cell in range(first, last + direction, direction):
        middle = cell * GRID + GRID // 2
        if loose_end and cell == last != first and (middle - m1) * direction > 0:
            break
        m = min(max(middle, lo), hi)
        n = n0 + Fraction((n1 - n0) * (m - m0), m1 - m0)
        x, y = (n, Fraction(m)) if steep else (Fraction(m), n)
        col, row = int(x // GRID), int(y // GRID)
        cells.append((col, row, slope_char(dx, dy, y / GRID - row)))
    end = (x1 // GRID, y1 // GRID)
    if not loose_end and cells[-1][:2] != end:
        cells.append((*end, slope_char(dx, dy, Fraction(y1 % GRID, GRID))))
    return cells


def _split_at_hip(cells, hip):
    """A thigh's cells, with the one just below the hip moved out from
    under the back towards where the thigh goes.

    Straight below the hip the two thighs would share a cell, and a slanted
    stroke there reads as the back bending; one column aside, the legs fork
    like an upturned V.
    """
    col, row = hip
    return [(c + (ch == "\\") - (ch == "/"), r, ch) if (c, r) == (col, row + 1) else (c, r, ch)
            for c, r, ch in cells]


def render(index: int) -> str:
    """Picture `index` as 12 lines of 9 characters, each ending in a newline."""
    joints = skeleton(index)
    canvas = [[" "] * WIDTH for _ in range(HEIGHT)]
    layers = [[-1] * WIDTH for _ in range(HEIGHT)]

    def cell(joint):
        x, y = joints[joint]
        return x // GRID, y // GRID

    def plot(col, row, ch, layer):
        if 0 <= row < HEIGHT and 0 <= col < WIDTH and layer >= layers[row][col]:
            canvas[row][col], layers[row][col] = ch, layer

    for chain, layer in LIMBS:
        # Where a bone starts in a cell the bone above it already drew, that
        # bone's character stays.
        drawn = {cell(chain[0])}
        for start, end in zip(chain, chain[1:]):
            cells = bone_cells(joints[start], joints[end], end.endswith(LOOSE_ENDS))
            if end.endswith("_toe"):
                # A foot is only worth drawing as a sole near the ground: one
                # off a kicked-up heel is a stray hook that reads as nothing.
                cells = [c for c in cells if c[2] == "_" and c[1] >= HEIGHT - 2]
            if start == "hip":
                cells = _split_at_hip(cells, cell("hip"))
            for col, row, ch in cells:
                if (col, row) not in drawn:
                    plot(col, row, ch, layer)
                    drawn.add((col, row))
        # The knee or elbow, second in its chain.
        parent, joint, child = chain[:3]
        (px, py), (jx, jy), (cx, cy) = joints[parent], joints[joint], joints[child]
        ch = joint_char(direction(px - jx, py - jy), direction(cx - jx, cy - jy))
        if ch and cell(joint) in drawn:
            plot(*cell(joint), ch, layer)
    # The back, straight up the hip's column from the hip to the neck, and
    # the head right on top of it.
    col, hip_row = cell("hip")
    head_row = cell("head")[1]
    for row in range(head_row + 1, hip_row + 1):
        plot(col, row, "|", TORSO_LAYER)
    plot(col, head_row, "O", HEAD_LAYER)
    return "".join("".join(line) + "\n" for line in canvas)


def pictures():
    """All 25 pictures, in cycle order."""
    return [render(i) for i in range(FRAMES)]


def build(out_dir: pathlib.Path) -> None:
    out_dir.mkdir(parents=True, exist_ok=True)
    for i, text in enumerate(pictures()):
        (out_dir / name(i)).write_bytes(text.encode("ascii"))


def playing_order():
    """The order the scene shows them in: every second picture, twice round."""
    return [(2 * k) % FRAMES for k in range(FRAMES)]


def preview(order, per_line: int = 9) -> str:
    """The pictures in `order` side by side, a few to a line, for eyeballing."""
    pics = pictures()
    blocks = []
    for start in range(0, len(order), per_line):
        chunk = order[start:start + per_line]
        rows = [" ".join(f"{i:^{WIDTH}}" for i in chunk)]
        split = [pics[i].splitlines() for i in chunk]
        for r in range(HEIGHT):
            rows.append(" ".join(s[r] for s in split))
        rows.append(" ".join("~" * WIDTH for _ in chunk))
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
