"""Tests for tools/make_map.py: its readers, the filling, the coast and land
characters, the names, and the committed assets/WorldMap.txt."""

import pathlib
import re
import struct
import sys
import tempfile
import unittest
import zlib

TOOLS = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TOOLS))

import make_map  # noqa: E402

COMMITTED = TOOLS.parent / "assets" / make_map.OUT_NAME
# Every screen the intro offers, and two common windows.
SCREENS = ((80, 25), (80, 50), (80, 24), (40, 24), (132, 43), (200, 60))
NAME = re.compile(r"[A-Za-z](?:[.'-]?(?: [.'-]?)?[A-Za-z])*\.?")


def square(west, south, east, north):
    return [(west, south), (west, north), (east, north), (east, south), (west, south)]


def cell(lon, lat):
    """Row and column of the cell holding a point, from the tool's framing."""
    col, row = make_map.to_cell(lon, lat)
    return int(row), int(col)


def png(width, rows_of_pixels, filters):
    """A small RGB PNG, each row stored with the given filter type, the
    filtering done here independently of the reader under test."""
    def paeth(a, b, c):
        p = a + b - c
        pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
        return a if pa <= pb and pa <= pc else b if pb <= pc else c

    raw, previous = b"", bytes(3 * width)
    for pixels, kind in zip(rows_of_pixels, filters):
        line = bytes(v for p in pixels for v in p)
        out = bytearray()
        for i, v in enumerate(line):
            left = line[i - 3] if i >= 3 else 0
            up, corner = previous[i], previous[i - 3] if i >= 3 else 0
            guess = [0, left, up, (left + up) // 2, paeth(left, up, corner)][kind]
            out.append((v - guess) & 255)
        raw += bytes([kind]) + bytes(out)
        previous = line

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", width, len(rows_of_pixels), 8, 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b"")


class ReaderTest(unittest.TestCase):
    def test_png_rows_come_back_through_every_filter(self):
        pixels = [[(10 * y + x, 200 - 7 * x * y, (31 * x + 17 * y) % 256) for x in range(4)] for y in range(5)]
        with tempfile.TemporaryDirectory() as scratch:
            path = pathlib.Path(scratch) / "t.png"
            path.write_bytes(png(4, pixels, [0, 1, 2, 3, 4]))
            width, height, rows = make_map.read_png(path)
        self.assertEqual((width, height), (4, 5))
        self.assertEqual([[tuple(row[3 * x:3 * x + 3]) for x in range(4)] for row in rows], pixels)

    def test_dbase_table_rows_are_decoded_text(self):
        fields = [(b"name", 12), (b"iso_a3", 3)]
        header = 32 + 32 * len(fields) + 1
        length = 1 + sum(size for _, size in fields)
        data = bytearray(struct.pack("<BBBBIHH", 3, 0, 0, 0, 2, header, length) + bytes(20))
        for name, size in fields:
            data += name.ljust(11, b"\0") + b"C" + bytes(4) + bytes([size, 0]) + bytes(14)
        data += b"\r"
        for name, iso in ((b"Lom\xe9", b"TGO"), (b"Cairo", b"EGY")):
            data += b" " + name.ljust(12) + iso
        with tempfile.TemporaryDirectory() as scratch:
            path = pathlib.Path(scratch) / "t.dbf"
            path.write_bytes(bytes(data))
            self.assertEqual(make_map.read_table(path),
                             [{"name": "Lomé", "iso_a3": "TGO"}, {"name": "Cairo", "iso_a3": "EGY"}])

    def test_names_become_plain_ascii(self):
        for given, expected in [("Lomé", "Lome"), ("København", "Kobenhavn"), ("Chi?in?u", "Chisinau"),
                                ("Guinea-Bissau", "Guinea Bissau"), ("Washington,  D.C.", "Washington D.C."),
                                ("Côte d'Ivoire", "Cote d'Ivoire"), ("Ürümqi", "Urumqi")]:
            with self.subTest(given):
                self.assertEqual(make_map.ascii_name(given), expected)


class FillTest(unittest.TestCase):
    # Edges at whole and half degrees fall on quarter cells and whole
    # scanlines, so every expected area below is exact in binary.
    CASES = [
        # name, rings, land area in cells, cells that must be full or half
        ("square", [square(0, 10, 2, 12)], 9 * 5.5, {cell(1, 11): 1.0, cell(1, 10): 0.5}),
        (
            "square with a hole",
            [square(0, 10, 2, 12), square(0.5, 10.5, 1.5, 11.5)],
            9 * 5.5 - 4.5 * 2.75,
            {cell(1, 11): 0.0, cell(0.25, 11): 1.0},
        ),
        (
            "two countries sharing a border",
            [square(0, 10, 1, 12), square(1, 10, 2, 12)],
            9 * 5.5,
            {cell(1, 11): 1.0, cell(0.9, 11): 1.0},
        ),
        (
            # Columns 0 to 20 of it are on the map; the rest is cut off.
            "island across the map's west edge",
            [square(-20, 0, -10, 2)],
            20 * 5.5,
            {(cell(-10.5, 1)[0], 0): 1.0, (cell(-10.5, 1)[0], 19): 1.0, (cell(-10.5, 1)[0], 20): 0.0},
        ),
    ]

    def test_coverage_is_exact_area(self):
        for name, rings, area, cells in self.CASES:
            with self.subTest(name):
                cover = make_map.coverage(rings)
                self.assertEqual(sum(map(sum, cover)), area)
                for (row, col), expected in cells.items():
                    self.assertEqual(cover[row][col], expected, (row, col))

    def test_each_cell_belongs_to_the_country_holding_its_middle(self):
        owner = make_map.owners([None, [square(0, 10, 1, 12)], [square(1, 10, 2, 12)]])
        self.assertEqual(owner[cell(0.5, 11)[0]][cell(0.5, 11)[1]], 1)
        self.assertEqual(owner[cell(1.5, 11)[0]][cell(1.5, 11)[1]], 2)
        self.assertEqual(owner[cell(3, 11)[0]][cell(3, 11)[1]], -1)


class PlainRaster:
    """A raster of one colour, without relief."""

    def __init__(self, rgb, roughness=0):
        self.rgb, self.rough = rgb, roughness

    def colour(self, lon, lat):
        return self.rgb

    def roughness(self, lon, lat):
        return self.rough


class CharacterTest(unittest.TestCase):
    def test_land_cover_from_the_raster_colour(self):
        # Colours read off the relief raster at places whose cover is known.
        for place, rgb, expected in [
            ("Sahara", (241, 237, 216), "desert"), ("Rub al Khali", (243, 239, 218), "desert"),
            ("Egypt's Western Desert", (240, 216, 200), "desert"),
            ("Kazakh steppe", (228, 219, 191), "steppe"), ("Sahel", (236, 230, 199), "steppe"),
            ("France", (230, 233, 191), "grassland"), ("Ukraine", (219, 224, 186), "grassland"),
            ("Congo basin", (173, 202, 176), "forest"), ("Finland", (183, 202, 172), "forest"),
            ("Greenland", (234, 240, 245), "ice"), ("Svalbard", (224, 225, 227), "ice"),
        ]:
            with self.subTest(place):
                self.assertEqual(make_map.land_cover(rgb), expected)

    def test_a_range_is_drawn_as_its_crest(self):
        # Roughness rising to a crest along one row and falling away on
        # both sides, as across a range: only the crest is drawn.
        crest = 150
        rough = [[make_map.MOUNTAINS + 30 - 8 * abs(r - crest) for _ in range(make_map.COLUMNS)]
                 for r in range(make_map.ROWS)]
        ridge = make_map.ridges(rough)
        rows = {r for r in range(make_map.ROWS) if any(ridge[r])}
        self.assertEqual(rows, {crest})
        self.assertTrue(all(ridge[crest][1:-1]))
        # Below the mountains' roughness, no crest at all.
        low = [[v - 40 for v in row] for row in rough]
        self.assertFalse(any(map(any, make_map.ridges(low))))

    def test_coast_and_borders_follow_the_land(self):
        """A rectangular island of two countries: each side's coast
        character faces the sea, the border runs between them, a shore of
        what covers the land lies behind the coast and further in the land
        is open, one mark in a stipple block; and land and sea never share
        a character but the blank."""
        top, bottom, left, middle, right = 100, 140, 200, 250, 300
        cover = [[0.0] * make_map.COLUMNS for _ in range(make_map.ROWS)]
        owner = [[-1] * make_map.COLUMNS for _ in range(make_map.ROWS)]
        for r in range(top, bottom + 1):
            for c in range(left, right + 1):
                cover[r][c] = 1.0
                owner[r][c] = 0 if c < middle else 1
        terrain = make_map.Terrain(cover, owner, PlainRaster((241, 237, 216)))
        lines = ["".join(row) for row in terrain.cells]
        centre_row = (top + bottom) // 2
        for side, (r, c), expected in [
            ("north", (top, left + 20), "_"),
            ("south", (bottom, left + 20), "-"),
            ("west", (centre_row, left), "("),
            ("east", (centre_row, right), ")"),
            ("north-west corner", (top, left), "/"),
            ("north-east corner", (top, right), "\\"),
            ("border", (centre_row, middle - 1), "'"),
            ("behind the west coast", (centre_row, left + 1), ":"),
            ("behind the north coast", (top + 1, left + 20), ":"),
        ]:
            with self.subTest(side):
                self.assertEqual(lines[r][c], expected)
        width, height = make_map.STIPPLE
        inside = range(top + 2, bottom - 1), [c for c in range(left + 3, right - 2) if abs(c - middle) > 1]
        blocks = {}
        for r in inside[0]:
            for c in inside[1]:
                self.assertIn(lines[r][c], " :", (r, c))
                blocks.setdefault((r // height, c // width), []).append(lines[r][c])
        marks = [block.count(":") for block in blocks.values() if len(block) == width * height]
        self.assertLessEqual(max(marks), 1)
        self.assertGreater(sum(marks), len(marks) * 3 // 4)
        sea = {ch for r, line in enumerate(lines) for c, ch in enumerate(line) if not terrain.land[r][c]}
        land = {ch for r, line in enumerate(lines) for c, ch in enumerate(line) if terrain.land[r][c]}
        self.assertLessEqual(sea, set(" ~."))
        self.assertFalse(land & set("~."))

    def test_inland_distance_counts_a_row_as_two_columns(self):
        land = [[True] * make_map.COLUMNS for _ in range(make_map.ROWS)]
        land[100][200] = False
        dist = make_map.inland_distance(land)
        for (r, c), expected in [((100, 200), 0), ((100, 203), 3), ((104, 200), 8), ((98, 197), 5.5)]:
            with self.subTest(cell=(r, c)):
                self.assertEqual(dist[r][c], expected)


class WorldMapTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with tempfile.TemporaryDirectory() as scratch:
            make_map.build(pathlib.Path(scratch))
            cls.fresh = (pathlib.Path(scratch) / make_map.OUT_NAME).read_bytes()
        cls.lines = cls.fresh.decode("ascii").split("\n")[:-1]
        cls.names = [(m.group(), r, m.start(), m.end() - 1) for r, line in enumerate(cls.lines)
                     for m in NAME.finditer(line) if sum(ch.isalpha() for ch in m.group()) >= 3]

    def test_committed_asset_is_what_the_tool_makes(self):
        self.assertEqual(COMMITTED.read_bytes(), self.fresh)

    def test_shape_and_characters(self):
        """Every line the same width and newline-terminated, printable ASCII only."""
        self.assertTrue(self.fresh.endswith(b"\n"))
        self.assertEqual({len(line) for line in self.lines}, {make_map.COLUMNS})
        self.assertEqual(len(self.lines), make_map.ROWS)
        self.assertTrue(all(32 <= b <= 126 or b == 10 for b in self.fresh))

    def test_no_screen_shows_the_edge(self):
        # The program puts the map at (screen - map) / 2 + offset, C's
        # division, offsets -128 to 127, and counts the empty line after the
        # last newline as a row; the last column is never shown.
        width, height = len(self.lines[0]), len(self.lines) + 1
        for columns, rows in SCREENS:
            for offset in (-128, 127):
                with self.subTest(screen=(columns, rows), offset=offset):
                    left = -((width - columns) // 2) + offset
                    top = -((height - rows) // 2) + offset
                    self.assertLessEqual(left, 0)
                    self.assertGreaterEqual(left + width, columns - 1)
                    self.assertLessEqual(top, 0)
                    self.assertGreaterEqual(top + len(self.lines), rows)

    def test_known_places(self):
        """Land and sea where they belong, told apart by their characters
        alone. The places are picked so that a map flipped north to south or
        east to west, or shifted, puts one of them on the wrong side of a
        coast."""
        land = {"Sahara": (10, 23), "Arabia": (45, 22), "Ukraine": (32, 49), "Congo": (22, -2)}
        sea = {"Atlantic": (-10, 30), "Mediterranean": (18, 34), "Arabian Sea": (63, 13),
               "Indian Ocean": (70, -20), "Black Sea": (34, 43)}
        land_chars = set(make_map.COVER_CHARS.values()) | {make_map.MOUNTAIN, make_map.BORDER}
        for name, (lon, lat) in land.items() | sea.items():
            with self.subTest(name):
                row, col = cell(lon, lat)
                around = {self.lines[r][c] for r in range(row - 1, row + 2) for c in range(col - 2, col + 3)}
                if name in land:
                    self.assertFalse(around & set("~."), around)
                    self.assertTrue(around & land_chars, around)
                else:
                    self.assertFalse(around & land_chars, around)

    def test_names_are_where_they_belong(self):
        # Each name within a few cells of its place: countries round their
        # middle, seas in their water, cities beside their mark.
        for text, (lon, lat), reach in [
            ("EGYPT", (29, 26), (25, 6)), ("SAUDI ARABIA", (45, 26), (30, 8)), ("TURKEY", (35, 39), (25, 5)),
            ("IRAN", (54, 32), (30, 8)), ("SUDAN", (30, 15), (30, 8)), ("GREECE", (22, 39.5), (20, 5)),
            ("Red Sea", (38, 20.5), (20, 5)), ("Mediterranean Sea", (18, 34.5), (20, 5)),
            ("Black Sea", (34, 43.3), (20, 5)), ("Caspian Sea", (51, 41.5), (20, 5)),
            ("Persian Gulf", (51.5, 27), (20, 5)),
        ]:
            with self.subTest(text):
                row, col = cell(lon, lat)
                self.assertTrue(any(t == text and abs(r - row) <= reach[1] and abs(c + len(t) / 2 - col) <= reach[0]
                                    for t, r, c, _ in self.names), (text, row, col))
        for city, (lon, lat) in [("Cairo", (31.25, 30.05)), ("Riyadh", (46.7, 24.6)), ("Ankara", (32.85, 39.93)),
                                 ("Baghdad", (44.4, 33.3)), ("Athens", (23.73, 37.98)), ("Istanbul", (28.98, 41.01))]:
            with self.subTest(city):
                row, col = cell(lon, lat)
                marks = [(r, c) for r in range(row - 1, row + 2) for c in range(col - 3, col + 4)
                         if self.lines[r][c] in "*+"]
                self.assertTrue(marks, (city, row, col))
                self.assertTrue(any(t == city and abs(r - row) <= 2 and c - len(t) - 4 <= col <= c + len(t) + 4
                                    for t, r, c, _ in self.names), city)

    def test_names_never_touch_the_coast_or_each_other(self):
        # A blank on either side of every name (or its city's mark, then a
        # blank), and no coast character lost under a name: the coast drawn
        # without any names is the coast drawn with them.
        for text, r, first, last in self.names:
            with self.subTest(text=text, row=r):
                line = self.lines[r]
                before, after = line[first - 1], line[last + 1]
                self.assertTrue(before == " " or before in "*+" and line[first - 2] == " ", line[first - 2:last + 2])
                self.assertTrue(after == " " or after in "*+" and line[last + 2] == " ", line[first - 2:last + 3])
        shapes = make_map.read_shapes(make_map.COUNTRIES.with_suffix(".shp"))
        cover = make_map.coverage([ring for rec in shapes if rec for ring in rec])
        land = [[v >= make_map.LAND for v in row] for row in cover]
        for r in range(make_map.ROWS):
            for c in range(make_map.COLUMNS):
                if land[r][c] and make_map.on_coast(land, r, c):
                    self.assertEqual(self.lines[r][c], make_map.coast_char(cover, r, c), (r, c))

    def test_sea_and_land_characters_never_mix(self):
        # Away from what is written (names, figures, marks and the blank
        # either side), the sea is blank, waves and dots, and land never
        # waves or dots.
        shapes = make_map.read_shapes(make_map.COUNTRIES.with_suffix(".shp"))
        cover = make_map.coverage([ring for rec in shapes if rec for ring in rec])
        sea, land = set(), set()
        for r, line in enumerate(self.lines):
            written = [ch.isalnum() or ch in "*+" for ch in line]
            for t, rr, first, last in self.names:
                if rr == r:
                    written[first:last + 1] = [True] * (last + 1 - first)
            for c, ch in enumerate(line):
                if any(written[max(0, c - 1):c + 2]):
                    continue
                (land if cover[r][c] >= make_map.LAND else sea).add(ch)
        self.assertEqual(sea, {" ", "~", "."})
        self.assertFalse(land & sea - {" "}, land)

    def test_no_window_shows_a_name_twice(self):
        # Two copies of a name, or of a degree figure, are never both whole
        # in one window of the screen a name is written once in.
        columns, rows = make_map.ONCE_IN
        written = self.names + [(m.group(), r, m.start(), m.end() - 1) for r, line in enumerate(self.lines)
                                for m in re.finditer(r"[0-9]+[NSEW]", line)]
        copies = {}
        for text, r, first, last in written:
            copies.setdefault(text, []).append((r, first, last))
        for text, places in copies.items():
            for i, (r, first, last) in enumerate(places):
                for rr, ff, ll in places[i + 1:]:
                    with self.subTest(text=text, at=(r, first), again=(rr, ff)):
                        both_rows = abs(rr - r) < rows
                        both_columns = max(last, ll) - min(first, ff) < columns - 1
                        self.assertFalse(both_rows and both_columns)


if __name__ == "__main__":
    unittest.main()
