"""Tests for tools/make_runner.py: its sine, its line characters and the
committed assets/manRun0?.txt pictures."""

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
NAMES = [make_runner.name(i) for i in range(make_runner.FRAMES)]
# The program reads no more than this of each picture.
BYTE_LIMIT = 615


def committed(index):
    return (ASSETS / NAMES[index]).read_bytes()


class SineTest(unittest.TestCase):
    def test_known_values(self):
        # Whole turns, quarter turns and the 30-degree points, both signs.
        for turns, expected in [("0", 0), ("0.25", 1), ("0.5", 0), ("-0.25", -1),
                                ("3.75", -1), ("0.5833333333333333333333333333333333333333", Decimal("-0.5"))]:
            with self.subTest(turns=turns):
                got = make_runner.sin_turns(Decimal(turns))
                self.assertLess(abs(got - Decimal(expected)), Decimal("1e-30"))


class SlopeCharTest(unittest.TestCase):
    def test_direction_picks_the_character(self):
        # dx across, dy down (screen rows grow downwards), where in its cell a
        # flat line falls.
        cases = [
            (0, 5, 0, "|"), (1, 5, 0, "|"), (-1, -5, 0, "|"),
            (3, 3, 0, "\\"), (-3, -3, 0, "\\"),
            (3, -3, 0, "/"), (-3, 3, 0, "/"),
            (5, 0, Fraction(3, 4), "_"), (-5, 1, Fraction(3, 4), "_"), (5, 0, Fraction(1, 4), "-"),
        ]
        for dx, dy, y_in_cell, ch in cases:
            with self.subTest(dx=dx, dy=dy):
                self.assertEqual(make_runner.slope_char(dx, dy, y_in_cell), ch)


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
            for i in range(make_runner.FRAMES):
                j = (i + step) % make_runner.FRAMES
                with self.subTest(pair=(i, j)):
                    self.assertNotEqual(committed(i), committed(j))

    def test_head_is_above_the_feet(self):
        for i, name in enumerate(NAMES):
            with self.subTest(name):
                rows = committed(i).decode("ascii").split("\n")[:-1]
                heads = [r for r, line in enumerate(rows) if "O" in line]
                self.assertEqual(len(heads), 1)
                self.assertEqual(rows[heads[0]].count("O"), 1)
                feet = max(r for r, line in enumerate(rows) if line.strip())
                # Head in the top quarter, something on or next to the
                # bottom row: upright and as tall as the block.
                self.assertLess(heads[0], make_runner.HEIGHT // 4)
                self.assertGreaterEqual(feet, make_runner.HEIGHT - 2)


if __name__ == "__main__":
    unittest.main()
