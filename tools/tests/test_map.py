"""Tests for tools/make_map.py: the filling, the coast characters and the
committed assets/WorldMap.txt."""

import pathlib
import sys
import tempfile
import unittest

TOOLS = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TOOLS))

import make_map  # noqa: E402

COMMITTED = TOOLS.parent / "assets" / make_map.OUT_NAME


def square(west, south, east, north):
    return [(west, south), (west, north), (east, north), (east, south), (west, south)]


def cell(lon, lat):
    """Row and column of the cell holding a point, from the tool's framing."""
    col = int((lon - make_map.WEST) % 360 * make_map.COLS_PER_DEGREE)
    row = int((make_map.NORTH - lat) * make_map.ROWS_PER_DEGREE)
    return row, col


class FillTest(unittest.TestCase):
    # Edges at whole and half degrees fall on quarter cells and whole
    # scanlines, so every expected area below is exact in binary.
    CASES = [
        # name, rings, land area in cells, cells that must be full or half
        ("square", [square(0, 10, 2, 12)], 9 * 4.5, {cell(1, 11): 1.0, cell(0, 11): 0.5}),
        (
            "square with a hole",
            [square(0, 10, 2, 12), square(0.5, 10.5, 1.5, 11.5)],
            9 * 4.5 - 4.5 * 2.25,
            {cell(1, 11): 0.0, cell(0.25, 11): 1.0},
        ),
        (
            "two countries sharing a border",
            [square(0, 10, 1, 12), square(1, 10, 2, 12)],
            9 * 4.5,
            {cell(1, 11): 1.0, cell(0.9, 11): 1.0},
        ),
        (
            "island across the seam",
            [square(make_map.WEST - 2, 0, make_map.WEST + 2, 2)],
            18 * 4.5,
            {(cell(0, 1)[0], 0): 1.0, (cell(0, 1)[0], make_map.COLUMNS - 1): 1.0},
        ),
    ]

    def test_coverage_is_exact_area(self):
        for name, rings, area, cells in self.CASES:
            with self.subTest(name):
                cover = make_map.coverage(rings)
                self.assertEqual(sum(map(sum, cover)), area)
                for (row, col), expected in cells.items():
                    self.assertEqual(cover[row][col], expected, (row, col))


class CoastTest(unittest.TestCase):
    def test_coast_characters_follow_the_shore(self):
        """A rectangular island: each side's coast character faces the sea."""
        top, bottom, left, right = 100, 140, 700, 800
        cover = [[0.0] * make_map.COLUMNS for _ in range(make_map.ROWS)]
        for r in range(top, bottom + 1):
            for c in range(left, right + 1):
                cover[r][c] = 1.0
        lines = make_map.render(cover).split("\n")
        middle_row, middle_col = (top + bottom) // 2, (left + right) // 2
        for side, (r, c), expected in [
            ("north", (top, middle_col), "_"),
            ("south", (bottom, middle_col), "-"),
            ("west", (middle_row, left), "("),
            ("east", (middle_row, right), ")"),
            ("north-west corner", (top, left), "/"),
            ("north-east corner", (top, right), "\\"),
            ("inland", (middle_row, middle_col), None),
            ("sea", (top - 5, middle_col), None),
        ]:
            with self.subTest(side):
                if expected:
                    self.assertEqual(lines[r][c], expected)
                elif side == "inland":
                    self.assertNotIn(lines[r][c], " ~_-()/\\")
                else:
                    self.assertIn(lines[r][c], " ~.")


class WorldMapTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as scratch:
            make_map.build(pathlib.Path(scratch))
            cls.fresh = (pathlib.Path(scratch) / make_map.OUT_NAME).read_bytes()
        cls.lines = cls.fresh.decode("ascii").split("\n")

    def test_committed_asset_is_what_the_tool_makes(self):
        self.assertEqual(COMMITTED.read_bytes(), self.fresh)

    def test_shape_and_characters(self):
        """Big enough for the largest preset plus the swing, every line the
        same width and newline-terminated, printable ASCII only."""
        self.assertTrue(self.fresh.endswith(b"\n"))
        rows = self.lines[:-1]
        self.assertEqual(self.lines[-1], "")
        self.assertGreaterEqual(len(rows), 306)
        self.assertEqual({len(line) for line in rows}, {len(rows[0])})
        self.assertGreaterEqual(len(rows[0]), 336)
        self.assertTrue(all(32 <= b <= 126 or b == 10 for b in self.fresh))

    def test_known_places(self):
        """Land and sea where they belong. The places are picked so that a
        map flipped north to south or east to west, or shifted, puts one of
        them on the wrong side of a coast."""
        land = {"Sahara": (10, 23), "Siberia": (100, 62), "Brazil": (-55, -10), "Australia": (134, -25)}
        sea = {"mid-Atlantic": (-40, 30), "mid-Pacific": (-140, 0), "Indian Ocean": (80, -25)}
        for name, (lon, lat) in land.items() | sea.items():
            with self.subTest(name):
                row, col = cell(lon, lat)
                around = {self.lines[r][c] for r in range(row - 1, row + 2) for c in range(col - 1, col + 2)}
                if name in land:
                    self.assertFalse(around & set(" ~"), around)
                else:
                    self.assertLessEqual(around, set(" ~."), around)


if __name__ == "__main__":
    unittest.main()
