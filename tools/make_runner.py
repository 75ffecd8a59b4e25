#!/usr/bin/env python3
"""Makes the 25 pictures of the man running on the spot (assets/manRun0?.txt).

The pictures come from nothing but a small stick skeleton: hips, knees,
ankles, toes, shoulders, elbows, hands and head. Every joint angle is a short
sum of sines of the cycle phase (phase = index / 25); the bones are then drawn
as line characters chosen by their slope, and the head as a small shape.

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

# Bone lengths in units (cell widths). The trunk and neck put the head just
# where the bounce lifts it a row in each flight and drops it in each stance.
THIGH = Decimal("5.2")
SHIN = Decimal("4.8")
FOOT = Decimal("1.4")
TRUNK = Decimal("8.0")
NECK = Decimal("1.8")
UPPER_ARM = Decimal("3.2")
FOREARM = Decimal("2.2")

# Where the hip sits across the picture, in units from the left: the heel
# kicked up behind and the fist swung up in front both just stay inside.
HIP_X = Decimal("3.7")
# The soles rest three quarters down the bottom row, so a level foot is '_'.
GROUND = Decimal("23.5")
# How far the hip rises and falls either side of its middle height (units),
# and the phase of the first low point, in the near leg's mid-stance.
BOUNCE = Decimal("0.5")
LOWEST_AT = Decimal("0.15")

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

    Phase 0 is this foot landing a little ahead of the hip. The thigh is
    furthest back at toe-off (about 0.4) and furthest forward late in the
    swing; the knee bends most in mid-swing, when the heel is pulled up
    behind, and a little in mid-stance to take the landing. The ankle
    flexes as the shin tips forward over the planted foot, so the sole stays
    about level through the stance, then points the toe at push-off.
    """
    thigh = wave(phase, 11, (1, 20, "0.65"), (2, 3, "0.18"))
    knee = wave(phase, 49, (1, 29, "0.45"), (2, 20, "0.14"))
    ctx = _context()
    shin = ctx.subtract(thigh, knee)
    foot = wave(phase, 100, (1, 16, "0.95"), (2, 8, "0.27"))
    return thigh, shin, ctx.add(shin, foot)


def arm_angles(phase: Decimal):
    """(upper arm, forearm) angles from straight down for one arm.

    The arm is furthest forward when the leg on the same side is furthest
    back. The elbow stays bent, folding the hand up towards the chin on the
    forward swing and opening out to a right angle behind; that also keeps
    the hands inside the nine columns.
    """
    upper = wave(phase, 0, (1, 28, "0.15"))
    elbow = wave(phase, 105, (1, 25, "0.15"))
    return upper, _context().add(upper, elbow)


def pose(index: int):
    """Joint positions for picture `index` in units, relative to the hip.

    The hip itself rides up and down: lowest in each mid-stance, when the
    knee gives under the landing, and highest in the flight between strides.
    """
    ctx = _context()
    phase = ctx.divide(index, FRAMES)
    bounce = ctx.multiply(BOUNCE, cos_turns(ctx.multiply(2, ctx.subtract(phase, LOWEST_AT))))
    hip = (Decimal(0), bounce)
    # About 19 degrees of forward lean, a little more as each push-off
    # drives him on: steep enough that the back is always drawn '/'.
    lean = wave(phase, 161, (2, -2, "0.35"))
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


@functools.lru_cache(maxsize=None)
def _lowest_in_cycle() -> Decimal:
    """How far below the hip's middle height the feet reach, at most."""
    return max(y for i in range(FRAMES) for joint, (x, y) in pose(i).items()
               if joint.endswith(("_ankle", "_toe")))


def skeleton(index: int):
    """Joint positions for picture `index`, as a dict of name -> grid (x, y).

    The whole cycle hangs at one height, chosen so that the lowest any foot
    gets in any picture is the ground: the stance foot then stays on the
    bottom row while the body bounces.
    """
    ctx = _context()
    drop = ctx.subtract(GROUND, _lowest_in_cycle())
    return {k: to_grid((ctx.add(HIP_X, x), ctx.add(drop, y))) for k, (x, y) in pose(index).items()}


def to_grid(point):
    """Units -> integer grid coordinates (GRID per cell), rounded half-even."""
    ctx = _context()
    x, y = point
    gx = ctx.multiply(x, GRID).to_integral_value(decimal.ROUND_HALF_EVEN, ctx)
    gy = ctx.divide(ctx.multiply(y, GRID), ROW_UNITS).to_integral_value(decimal.ROUND_HALF_EVEN, ctx)
    return int(gx), int(gy)


# Bones as (from joint, to joint, layer). Where bones cross, the higher layer
# shows: the near arm swings in front of the body, the far limbs behind it.
BONES = (
    ("shoulder", "far_elbow", 0), ("far_elbow", "far_hand", 0),
    ("hip", "far_knee", 1), ("far_knee", "far_ankle", 1), ("far_ankle", "far_toe", 1),
    ("hip", "near_knee", 2), ("near_knee", "near_ankle", 2), ("near_ankle", "near_toe", 2),
    ("shoulder", "near_elbow", 3), ("near_elbow", "near_hand", 3),
    ("hip", "shoulder", 4),
)
TORSO = ("hip", "shoulder")
LOOSE_ENDS = ("_hand", "_toe")


def slope_char(dx: int, dy: int, y_in_cell: Fraction) -> str:
    """The character for a line running dx across and dy down (grid units).

    Steepness is judged in cells: '/' and '\\' step one column per row, so
    they take lines between half and twice that slope. A flat line low in its
    cell is drawn as '_' and a flat line high in it as '-'.
    """
    across, down = abs(dx), abs(dy)
    if across * 2 <= down:
        return "|"
    if down * 2 <= across:
        return "_" if y_in_cell >= Fraction(1, 2) else "-"
    return "\\" if (dx > 0) == (dy > 0) else "/"


def bone_cells(a, b, loose_end=False):
    """The cells of the bone from grid point a to b, in order, with characters.

    One cell per step along whichever of rows or columns the bone crosses
    more of, sampled at the cell's middle, so a line never doubles up. A
    loose end (a hand or a toe, with nothing hanging from it) only takes its
    last cell if it reaches that cell's middle; otherwise a short foot just
    grazing the next column would stick out a whole character.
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
    return cells


def render(index: int) -> str:
    """Picture `index` as 12 lines of 9 characters, each ending in a newline."""
    joints = skeleton(index)
    canvas = [[" "] * WIDTH for _ in range(HEIGHT)]
    layers = [[-1] * WIDTH for _ in range(HEIGHT)]

    def plot(col, row, ch, layer):
        if 0 <= row < HEIGHT and 0 <= col < WIDTH and layer >= layers[row][col]:
            canvas[row][col], layers[row][col] = ch, layer

    for start, end, layer in BONES:
        cells = bone_cells(joints[start], joints[end], end.endswith(LOOSE_ENDS))
        if (start, end) != TORSO:
            # The joint it hangs from is already drawn by the bone above it.
            origin = (joints[start][0] // GRID, joints[start][1] // GRID)
            cells = [c for c in cells if c[:2] != origin]
        for col, row, ch in cells:
            plot(col, row, ch, layer)
    hx, hy = joints["head"]
    plot(hx // GRID, hy // GRID, "O", 5)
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
