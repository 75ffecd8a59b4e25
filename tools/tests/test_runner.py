"""Tests for tools/make_runner.py: its sine, its line and joint characters,
the stride it models and the committed assets/manRun0?.txt pictures."""

import pathlib
import subprocess
import sys
import tempfile
import unittest
from decimal import Decimal
from fractions import Fraction

TOOLS = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TOOLS))

import make_runner  # noqa: E402

ASSETS = TOOLS.parent / "assets"
FRAMES = make_runner.FRAMES
NAMES = [make_runner.name(i) for i in range(FRAMES)]
# The program reads no more than this of each picture.
BYTE_LIMIT = 615


def committed(index):
    return (ASSETS / NAMES[index]).read_bytes()


def rows(index):
    return committed(index).decode("ascii").split("\n")[:-1]


def head(index):
    """(column, row) of the one 'O' in picture `index`."""
    return next((line.index("O"), r) for r, line in enumerate(rows(index)) if "O" in line)


def pieces(lines):
    """The drawn cells of a picture, split into 8-connected pieces."""
    todo = {(c, r) for r, line in enumerate(lines) for c, ch in enumerate(line) if ch != " "}
    found = []
    while todo:
        piece, edge = set(), [todo.pop()]
        while edge:
            c, r = edge.pop()
            piece.add((c, r))
            near = {(c + dc, r + dr) for dc in (-1, 0, 1) for dr in (-1, 0, 1)} & todo
            todo -= near
            edge.extend(near)
        found.append(piece)
    return found


class SineTest(unittest.TestCase):
    def test_known_values(self):
        # Whole turns, quarter turns and the 30-degree points, both signs.
        for turns, expected in [("0", 0), ("0.25", 1), ("0.5", 0), ("-0.25", -1),
                                ("3.75", -1), ("0.5833333333333333333333333333333333333333", Decimal("-0.5"))]:
            with self.subTest(turns=turns):
                got = make_runner.sin_turns(Decimal(turns))
                self.assertLess(abs(got - Decimal(expected)), Decimal("1e-30"))


class CharacterTest(unittest.TestCase):
    def test_direction_picks_the_line_character(self):
        # dx across, dy down (screen rows grow downwards), where in its cell a
        # flat line falls. Two columns over five rows is already a slant.
        cases = [
            (0, 5, 0, "|"), (1, 5, 0, "|"), (-1, -5, 0, "|"),
            (2, 5, 0, "\\"), (3, 3, 0, "\\"), (-3, -3, 0, "\\"),
            (3, -3, 0, "/"), (-3, 3, 0, "/"), (-2, 5, 0, "/"),
            (5, 0, Fraction(3, 4), "_"), (-5, 1, Fraction(3, 4), "_"),
            (5, 0, Fraction(1, 2), "-"), (5, 0, Fraction(1, 4), "-"),
        ]
        for dx, dy, y_in_cell, ch in cases:
            with self.subTest(dx=dx, dy=dy, y_in_cell=y_in_cell):
                self.assertEqual(make_runner.slope_char(dx, dy, y_in_cell), ch)

    def test_sharp_bends_are_drawn_as_corners(self):
        # Compass steps (across, down) from the joint to the bone above it
        # and to the bone below it.
        up_left, up, up_right = (-1, -1), (0, -1), (1, -1)
        left, right, down_left, down, down_right = (-1, 0), (1, 0), (-1, 1), (0, 1), (1, 1)
        cases = [
            (up_left, down_left, None),   # a knee bent forward by a right angle
            (up_left, left, None),        # shin tucked back: no arrowhead
            (up_left, down, None),        # a gentle knee
            (up, down, None),             # straight
            (up_right, down_right, None),
            (up_right, right, "<"),       # an elbow behind the back
            (up_left, up_right, None),
            (left, up, None),
            (up_left, up, "v"),           # forearm folded up over the upper arm
            (up_right, up, "v"),
        ]
        for to_parent, to_child, ch in cases:
            with self.subTest(to_parent=to_parent, to_child=to_child):
                self.assertEqual(make_runner.joint_char(to_parent, to_child), ch)


class StrideTest(unittest.TestCase):
    """The skeleton behind the pictures moves like a runner."""

    def test_the_cycle_closes(self):
        # Picture 25 would be picture 0 again: no jump where the loop wraps.
        self.assertEqual(make_runner.skeleton(FRAMES), make_runner.skeleton(0))

    def test_limbs_swing_in_opposition(self):
        # Over the cycle each knee and each elbow goes back and forth once,
        # the two legs half a cycle apart and each arm against its own leg.
        poses = [make_runner.skeleton(i) for i in range(FRAMES)]

        def forward(joint):
            xs = [p[joint][0] for p in poses]
            return xs.index(max(xs))

        def apart(a, b):
            gap = abs(a - b) % FRAMES
            return min(gap, FRAMES - gap)

        for a, b in [("near_knee", "far_knee"), ("near_elbow", "far_elbow"),
                     ("near_knee", "near_elbow"), ("far_knee", "far_elbow")]:
            with self.subTest(a=a, b=b):
                self.assertGreaterEqual(apart(forward(a), forward(b)), FRAMES // 2 - 2)


class AssetsTest(unittest.TestCase):
    def test_committed_pictures_are_what_the_tool_makes(self):
        # Run it the way a fresh checkout would, standalone, into a scratch
        # folder: the same bytes must come out.
        with tempfile.TemporaryDirectory() as scratch:
            subprocess.run([sys.executable, str(TOOLS / "make_runner.py"), scratch], check=True)
            made = sorted(p.name for p in pathlib.Path(scratch).iterdir())
            self.assertEqual(made, sorted(NAMES))
            for i, name in enumerate(NAMES):
                with self.subTest(name):
                    self.assertEqual((pathlib.Path(scratch) / name).read_bytes(), committed(i))

    def test_each_picture_is_a_full_block(self):
        # Every cell must be written each time, or limbs of the last picture
        # would linger on screen.
        for i, name in enumerate(NAMES):
            with self.subTest(name):
                data = committed(i)
                self.assertLessEqual(len(data), BYTE_LIMIT)
                self.assertTrue(data.endswith(b"\n"))
                lines = data.split(b"\n")[:-1]
                self.assertEqual(len(lines), make_runner.HEIGHT)
                for line in lines:
                    self.assertEqual(len(line), make_runner.WIDTH)
                    self.assertTrue(all(0x20 <= b < 0x7F for b in line), line)

    def test_he_moves_from_picture_to_picture(self):
        # The scene shows every second picture, so check those steps as well
        # as the plain cycle.
        for step in (1, 2):
            for i in range(FRAMES):
                j = (i + step) % FRAMES
                with self.subTest(pair=(i, j)):
                    self.assertNotEqual(committed(i), committed(j))

    def test_one_head_on_an_upright_back(self):
        # The head sits straight on a back drawn as one unbroken '|' down a
        # single column, at least three rows long, which no arm or leg
        # crosses: that is what keeps the body from merging with the limbs.
        for i, name in enumerate(NAMES):
            with self.subTest(name):
                lines = rows(i)
                self.assertEqual("".join(lines).count("O"), 1)
                col, row = head(i)
                self.assertLess(row, make_runner.HEIGHT // 4)
                back = 0
                while lines[row + 1 + back][col] == "|":
                    back += 1
                self.assertGreaterEqual(back, 3)
                self.assertTrue(all(line[col] == " " for line in lines[:row]))

    def test_legs_fork_at_the_hip(self):
        # Straight under the back comes a leg held upright or nothing: a
        # slanted stroke there reads as the back bending, not as a thigh.
        for i, name in enumerate(NAMES):
            with self.subTest(name):
                x, y = make_runner.skeleton(i)["hip"]
                col, row = x // make_runner.GRID, y // make_runner.GRID
                self.assertEqual(rows(i)[row][col], "|")
                self.assertIn(rows(i)[row + 1][col], " |")

    def test_he_is_drawn_in_one_piece(self):
        # No stray characters: every mark touches the rest of the figure.
        for i, name in enumerate(NAMES):
            with self.subTest(name):
                self.assertEqual(len(pieces(rows(i))), 1)

    def test_feet_meet_the_ground_and_leave_it(self):
        # The bottom row is the ground. He stands on it for most of the
        # cycle, a flat sole '_' on it in some pictures, and leaves it
        # altogether in the flight between strides.
        bottom = [rows(i)[-1].strip() for i in range(FRAMES)]
        grounded = [i for i in range(FRAMES) if bottom[i]]
        self.assertGreaterEqual(len(grounded), FRAMES // 2)
        self.assertLess(len(grounded), FRAMES)
        self.assertTrue(any("_" in b for b in bottom))
        for i in range(FRAMES):
            with self.subTest(NAMES[i]):
                # Even in flight a foot is never far above the ground.
                feet = max(r for r, line in enumerate(rows(i)) if line.strip())
                self.assertGreaterEqual(feet, make_runner.HEIGHT - 3)

    def test_head_bobs_once_a_stride(self):
        # Up in each flight, down in each stance: two strides to the cycle,
        # so the head row changes four times going round it.
        heights = [head(i)[1] for i in range(FRAMES)]
        self.assertEqual(len(set(heights)), 2)
        changes = sum(heights[i] != heights[i - 1] for i in range(FRAMES))
        self.assertEqual(changes, 4)


if __name__ == "__main__":
    unittest.main()
