#!/usr/bin/env python3
"""Makes assets/WorldMap.txt, a named text-character map, from Natural Earth.

The sources, all public domain and all in tools/data (see its README.md):

  * naturalearth_lowres.shp/.dbf, the 1:110m countries with their names:
    where land is, whose it is, and the borders between;
  * naturalearth_cities.shp/.dbf, the 1:110m populated places: capitals and
    the largest cities, most prominent last;
  * 50-natural-earth-1-downsampled.png, the Natural Earth I shaded-relief
    raster, whose colours follow land cover and whose shading follows
    relief: desert, steppe, grassland, forest, ice, and mountains where the
    shading changes fast.

What a viewer sees decides the framing. The intro draws the map centred and
swings it up to 128 cells each way, so only the middle is ever shown; the
map is exactly as large as the largest screen it is made for (200x60) plus
that swing, so that no frame on that screen or a smaller one shows its edge.
Its middle is 36E 24N, over the Red Sea: the swing then reaches from the
Sahara to Iran and from the Barents Sea to southern Africa, with the
Mediterranean, the Levant, the Red Sea, the Gulf, the Black Sea and the
Caspian all in reach, which of the centres tried (tools/measure_map.py)
named the most frames and left the fewest with nothing to go by. It is an
equirectangular map with true proportions at 35 degrees north, along the
Mediterranean: 4.5 columns and 2.75 rows a degree, a cell being about twice
as tall as wide.

The characters: the sea is blank with sparse waves ~ and a dotted 10-degree
graticule with its degree figures; a coast follows its own slope with
_ - ( ) / \\. Land is drawn, not filled: what covers it (: desert, "
steppe, = grassland and fields, & forest, # ice) makes a shore a cell deep
behind the coast and, further in, a sparse stipple tied to the map's own
cells, one mark in eight, so that a frame over the middle of a continent is
open land with its names, borders and mountains, not a carpet of one
character. Mountain ranges are drawn as their crest lines of ^, and
countries are parted by a border of ' marks. Land is never dotted or waved.

Names are written where they belong: seas in the sea, countries in the
country, deserts, mountains and plains on their land, islands beside them,
cities beside their * (a capital) or + (another city), each with a blank
cell either side, never over one another and never over the coast.
Wherever a window of the 80x25 screen could show no name, the country or
open sea under it is named once more, but only where no window of the
200x60 screen shows that name twice; no name, and no degree figure, is
written twice within any window of 132x43.

All arithmetic that decides a character is IEEE addition, subtraction,
multiplication and division, which round the same everywhere; nothing calls
libm, and the PNG is decoded here with zlib, so the output is the same byte
for byte on every machine.

    python3 tools/make_map.py [out_dir]     (default: the repository's assets/)
"""

import math
import pathlib
import struct
import sys
import unicodedata
import zlib

TOOLS = pathlib.Path(__file__).resolve().parent
DATA = TOOLS / "data"
COUNTRIES = DATA / "naturalearth_lowres"
PLACES = DATA / "naturalearth_cities"
RELIEF = DATA / "50-natural-earth-1-downsampled.png"
ASSETS = TOOLS.parent / "assets"
OUT_NAME = "WorldMap.txt"

# The pan's reach, and the largest screen the map is made for.
SWING = 128
LARGEST_SCREEN = (200, 60)
# The program places the map at (screen - map) / 2 + offset, offsets running
# from -128 to 127, and counts one more line than the file's newlines; these
# are the least sizes for which every cell of the largest screen but its
# last, never shown, column is map at every offset.
COLUMNS = LARGEST_SCREEN[0] + 2 * SWING - 2
ROWS = LARGEST_SCREEN[1] + 2 * SWING

CENTRE_LON, CENTRE_LAT = 36, 24
COLS_PER_DEGREE = 4.5
ROWS_PER_DEGREE = 2.75

# Coverage is exact along each scanline and sampled down the rows, SCANLINES
# to a character row.
SCANLINES = 8


def to_cell(lon, lat):
    """(column, row) in cells, fractional, of a point."""
    return ((lon - CENTRE_LON) * COLS_PER_DEGREE + COLUMNS / 2,
            (CENTRE_LAT - lat) * ROWS_PER_DEGREE + ROWS / 2)


def to_degrees(col, row):
    """(lon, lat) of a point given in cells."""
    return ((col - COLUMNS / 2) / COLS_PER_DEGREE + CENTRE_LON,
            CENTRE_LAT - (row - ROWS / 2) / ROWS_PER_DEGREE)


# ---- reading the data ----

def read_shapes(path: pathlib.Path):
    """Every record of a shapefile: a list of rings of (lon, lat) for
    polygons, a (lon, lat) pair for points, None for a null record."""
    data = path.read_bytes()
    (code,) = struct.unpack_from(">i", data, 0)
    if code != 9994:
        raise ValueError(f"{path} is not a shapefile")
    records = []
    offset = 100
    while offset + 8 <= len(data):
        _, words = struct.unpack_from(">ii", data, offset)
        content = offset + 8
        offset = content + 2 * words
        (kind,) = struct.unpack_from("<i", data, content)
        if kind == 0:
            records.append(None)
        elif kind == 1:
            records.append(struct.unpack_from("<2d", data, content + 4))
        elif kind == 5:
            n_parts, n_points = struct.unpack_from("<ii", data, content + 36)
            starts = struct.unpack_from(f"<{n_parts}i", data, content + 44)
            coords = struct.unpack_from(f"<{2 * n_points}d", data, content + 44 + 4 * n_parts)
            ends = starts[1:] + (n_points,)
            records.append([[(coords[2 * i], coords[2 * i + 1]) for i in range(s, e)]
                            for s, e in zip(starts, ends)])
        else:
            raise ValueError(f"{path}: shape type {kind}, expected points (1) or polygons (5)")
    return records


def read_table(path: pathlib.Path):
    """The rows of a dBase table as dicts of text, decoded as its .cpg says
    (ISO-8859-1 here) and stripped."""
    data = path.read_bytes()
    count, header, length = struct.unpack_from("<IHH", data, 4)
    fields = []
    at = 32
    while data[at] != 0x0D:
        name = data[at:at + 11].split(b"\0")[0].decode("ascii")
        fields.append((name, data[at + 16]))
        at += 32
    rows = []
    for i in range(count):
        record = data[header + i * length:header + (i + 1) * length]
        at, row = 1, {}  # a deletion flag comes first
        for name, size in fields:
            row[name] = record[at:at + size].decode("latin-1").strip()
            at += size
        rows.append(row)
    return rows


def read_png(path: pathlib.Path):
    """An 8-bit RGB, non-interlaced PNG as (width, height, rows of bytes)."""
    data = path.read_bytes()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(f"{path} is not a PNG")
    at, idat = 8, []
    while at < len(data):
        size, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + size]
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", body)
            if (depth, colour, interlace) != (8, 2, 0):
                raise ValueError(f"{path}: expected 8-bit RGB without interlacing")
        elif kind == b"IDAT":
            idat.append(body)
        at += 12 + size
    raw = zlib.decompress(b"".join(idat))
    stride, bpp = 3 * width, 3
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - bpp] if i >= bpp else 0
            up = previous[i]
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                corner = previous[i - bpp] if i >= bpp else 0
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(bytes(line))
        previous = line
    return width, height, rows


# Letters that do not decompose into a base letter and an accent.
SPELLED = {"ø": "o", "Ø": "O", "æ": "ae", "Æ": "AE", "ß": "ss", "ł": "l", "Ł": "L", "đ": "d", "ı": "i"}
# Names the data has lost letters of.
REPAIRED = {"Chi?in?u": "Chisinau", "?saka": "Osaka"}


def ascii_name(name: str) -> str:
    """A name in plain ASCII: accents dropped, hyphens and commas as spaces
    (a hyphen is a coast character here)."""
    name = REPAIRED.get(name, name)
    name = "".join(SPELLED.get(ch, ch) for ch in name)
    name = unicodedata.normalize("NFKD", name).encode("ascii", "ignore").decode("ascii")
    return " ".join(name.replace("-", " ").replace(",", " ").split())


# ---- land, countries and what covers them ----

def scanline_crossings(rings, lines_per_row):
    """For each scanline, the x (in columns) of every ring edge crossing its
    centre; each edge is walked only over the scanlines it spans."""
    n_lines = ROWS * lines_per_row
    lines = [[] for _ in range(n_lines)]
    for ring in rings:
        points = [to_cell(lon, lat) for lon, lat in ring]
        points = [(x, y * lines_per_row) for x, y in points]
        for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1]):
            if y0 == y1:
                continue
            if y0 > y1:
                x0, y0, x1, y1 = x1, y1, x0, y0
            # Scanline j samples y = j + 0.5; an edge owns [y0, y1) so a
            # shared vertex is counted once.
            first = max(0, math.ceil(y0 - 0.5))
            last = min(n_lines, math.ceil(y1 - 0.5))
            slope = (x1 - x0) / (y1 - y0)
            for j in range(first, last):
                lines[j].append(x0 + (j + 0.5 - y0) * slope)
    return lines


def add_span(partial, runs, start, end):
    """Adds the land between start and end (in columns) to one row: the end
    cells get their exact fraction, the cells between a whole one."""
    start = max(start, 0.0)
    end = min(end, float(COLUMNS))
    if end <= start:
        return
    first, last = int(start), int(end)
    if first == last:
        partial[first] += end - start
        return
    partial[first] += first + 1 - start
    runs[first + 1] += 1
    runs[last] -= 1
    if last < COLUMNS:
        partial[last] += end - last


def coverage(rings):
    """Fraction of land in each cell, 0..1, by even-odd filling: a border
    crossed twice cancels, and holes come out right by themselves."""
    lines = scanline_crossings(rings, SCANLINES)
    grid = []
    for row in range(ROWS):
        partial = [0.0] * COLUMNS
        runs = [0] * (COLUMNS + 1)
        for line in lines[row * SCANLINES:(row + 1) * SCANLINES]:
            line.sort()
            for i in range(0, len(line) - 1, 2):
                add_span(partial, runs, line[i], line[i + 1])
        whole, cover = 0, []
        for col in range(COLUMNS):
            whole += runs[col]
            cover.append(min(1.0, (partial[col] + whole) / SCANLINES))
        grid.append(cover)
    return grid


def owners(countries):
    """For each cell, the index of the country holding its centre, or -1."""
    grid = [[-1] * COLUMNS for _ in range(ROWS)]
    for index, rings in enumerate(countries):
        if not rings:
            continue
        for row, line in enumerate(scanline_crossings(rings, 1)):
            line.sort()
            for i in range(0, len(line) - 1, 2):
                for col in range(max(0, math.ceil(line[i] - 0.5)), min(COLUMNS, math.ceil(line[i + 1] - 0.5))):
                    grid[row][col] = index
    return grid


class Raster:
    """The relief raster, read at any point by bilinear interpolation; it
    spans the world in half-degree pixels."""

    def __init__(self, path):
        self.width, self.height, rows = read_png(path)
        self.rgb = [[(row[3 * x], row[3 * x + 1], row[3 * x + 2]) for x in range(self.width)] for row in rows]
        # Relief: how much the shading changes across each pixel's
        # neighbours, in sums of the three channels.
        # Water is left out, or every coast would look like a cliff.
        lum = [[None if is_water(p) else sum(p) for p in row] for row in self.rgb]
        self.relief = []
        for y in range(self.height):
            out = []
            for x in range(self.width):
                near = [lum[yy][xx % self.width] for yy in range(max(0, y - 1), min(self.height, y + 2))
                        for xx in (x - 1, x, x + 1)]
                near = [v for v in near if v is not None]
                out.append(max(near) - min(near) if near else 0)
            self.relief.append(out)

    def _weights(self, lon, lat):
        fx = (lon + 180) * self.width / 360 - 0.5
        fy = (90 - lat) * self.height / 180 - 0.5
        x0, y0 = int(fx // 1), int(fy // 1)
        tx, ty = fx - x0, fy - y0
        y0 = min(max(y0, 0), self.height - 2)
        return [((x0 % self.width, y0), (1 - tx) * (1 - ty)), (((x0 + 1) % self.width, y0), tx * (1 - ty)),
                ((x0 % self.width, y0 + 1), (1 - tx) * ty), (((x0 + 1) % self.width, y0 + 1), tx * ty)]

    def colour(self, lon, lat):
        total = [0.0, 0.0, 0.0]
        for (x, y), w in self._weights(lon, lat):
            for k in range(3):
                total[k] += w * self.rgb[y][x][k]
        return tuple(total)

    def roughness(self, lon, lat):
        return sum(w * self.relief[y][x] for (x, y), w in self._weights(lon, lat))


# Mountains: where the raster's shading changes by this much (in sums of
# the three channels) across a pixel's neighbours.
MOUNTAINS = 100
MOUNTAIN = "^"
# Land cover from the raster's colour, judged on its blueness (blue's share
# of the three channels, in thousandths) and greenness (green less red):
# the shading darkens all three alike, so neither moves with it. The bounds
# were read off the raster at places whose cover is well known.
COVER_CHARS = {
    "ice": "#",
    "forest": "&",
    "grassland": "=",
    "steppe": '"',
    "desert": ":",
}


def land_cover(rgb):
    r, g, b = rgb
    blueness = 1000 * b / (r + g + b)
    greenness = g - r
    if blueness >= 328 and r + g + b >= 600:
        return "ice"
    if greenness >= 12:
        return "forest"
    if greenness <= 0 and (blueness >= 305 or greenness <= -20):
        return "desert"
    if greenness >= 2 and blueness < 315:
        return "grassland"
    return "steppe"


def is_water(rgb):
    """The raster's sea and lakes: blue well above red, as no land is."""
    r, g, b = rgb
    return b > r + 40


# ---- the picture ----

# A cell at least this much land counts as land.
LAND = 0.5
GRATICULE_STEP = 10
BORDER = "'"
CAPITAL, CITY = "*", "+"


def mix(seed, a, b):
    """A small integer hash of a cell position, for texture that needs no
    random module and repeats exactly everywhere."""
    x = (seed * 0x9E3779B9 + a * 0x85EBCA6B + b * 0xC2B2AE35) & 0xFFFFFFFF
    x ^= x >> 16
    x = (x * 0x7FEB352D) & 0xFFFFFFFF
    x ^= x >> 15
    x = (x * 0x846CA68B) & 0xFFFFFFFF
    return x ^ (x >> 16)


def coast_char(cover, r, c):
    """A character that follows the coastline, from the Sobel gradient of
    coverage around the cell (which points inland)."""

    def at(rr, cc):
        return cover[min(max(rr, 0), ROWS - 1)][min(max(cc, 0), COLUMNS - 1)]

    gx = at(r - 1, c + 1) + 2 * at(r, c + 1) + at(r + 1, c + 1)
    gx -= at(r - 1, c - 1) + 2 * at(r, c - 1) + at(r + 1, c - 1)
    gy = at(r + 1, c - 1) + 2 * at(r + 1, c) + at(r + 1, c + 1)
    gy -= at(r - 1, c - 1) + 2 * at(r - 1, c) + at(r - 1, c + 1)
    gy /= 2  # rows are twice as far apart as columns
    steep = 2.414  # tan(67.5 degrees)
    if abs(gy) > steep * abs(gx):
        return "_" if gy > 0 else "-"
    if abs(gx) > steep * abs(gy):
        return "(" if gx > 0 else ")"
    return "/" if (gx > 0) == (gy > 0) else "\\"


def on_coast(land, r, c):
    """A land cell with sea in any of its eight neighbours."""
    for rr in range(max(r - 1, 0), min(r + 2, ROWS)):
        for cc in range(max(c - 1, 0), min(c + 2, COLUMNS)):
            if not land[rr][cc]:
                return True
    return False


class Terrain:
    """Everything about each cell that the names are placed on: land or
    sea, coast, whose land, and the character drawn there."""

    def __init__(self, cover, owner, raster):
        self.cover = cover
        self.owner = owner
        self.land = [[v >= LAND for v in row] for row in cover]
        self.cells = [[" "] * COLUMNS for _ in range(ROWS)]
        self.coast = [[False] * COLUMNS for _ in range(ROWS)]
        lat_rows, lon_cols = graticule()
        inland = inland_distance(self.land)
        rough = [[0.0] * COLUMNS for _ in range(ROWS)]
        kind = [[None] * COLUMNS for _ in range(ROWS)]
        for r in range(ROWS):
            for c in range(COLUMNS):
                if self.land[r][c]:
                    lon, lat = to_degrees(c + 0.5, r + 0.5)
                    rough[r][c] = raster.roughness(lon, lat)
                    kind[r][c] = COVER_CHARS[land_cover(raster.colour(lon, lat))]
        ridge = ridges(rough)
        for r in range(ROWS):
            for c in range(COLUMNS):
                if not self.land[r][c]:
                    self.cells[r][c] = sea_char(r, c, lat_rows, lon_cols)
                elif on_coast(self.land, r, c):
                    self.coast[r][c] = True
                    self.cells[r][c] = coast_char(cover, r, c)
                elif self.is_border(r, c):
                    self.cells[r][c] = BORDER
                elif ridge[r][c]:
                    self.cells[r][c] = MOUNTAIN
                elif inland[r][c] <= SHORE or stippled(r, c):
                    self.cells[r][c] = kind[r][c]

    def is_border(self, r, c):
        """Land whose right or lower neighbour is another country's land:
        one cell of each border, on one side of it."""
        here = self.owner[r][c]
        for rr, cc in ((r, c + 1), (r + 1, c)):
            if rr < ROWS and cc < COLUMNS and self.land[rr][cc] and self.owner[rr][cc] != here:
                return True
        return False


# How far inland (in columns, a row being two) the land is drawn whole by
# what covers it, as a shore along the coast; beyond, it is open, with one
# mark of its cover in each block of STIPPLE columns by rows.
SHORE = 2
STIPPLE = (4, 2)


def inland_distance(land):
    """For each cell, how far it is from the nearest sea cell, in columns,
    a row counting two: a chamfer distance, walked down and back up."""
    far = 4 * (COLUMNS + ROWS)
    dist = [[0 if not land[r][c] else far for c in range(COLUMNS)] for r in range(ROWS)]
    steps = ((0, -1, 1), (-1, 0, 2), (-1, -1, 2.25), (-1, 1, 2.25))
    for r in range(ROWS):
        row = dist[r]
        for c in range(COLUMNS):
            for dr, dc, w in steps:
                rr, cc = r + dr, c + dc
                if 0 <= rr and 0 <= cc < COLUMNS and dist[rr][cc] + w < row[c]:
                    row[c] = dist[rr][cc] + w
    for r in range(ROWS - 1, -1, -1):
        row = dist[r]
        for c in range(COLUMNS - 1, -1, -1):
            for dr, dc, w in steps:
                rr, cc = r - dr, c - dc
                if rr < ROWS and 0 <= cc < COLUMNS and dist[rr][cc] + w < row[c]:
                    row[c] = dist[rr][cc] + w
    return dist


def ridges(rough):
    """Cells on a mountain ridge: rough enough to be mountains, and the
    roughest across the range in one of the four directions, so that a range
    is drawn as its crest line and not as a field of peaks."""
    out = [[False] * COLUMNS for _ in range(ROWS)]
    for r in range(1, ROWS - 1):
        for c in range(1, COLUMNS - 1):
            v = rough[r][c]
            if v < MOUNTAINS:
                continue
            for dr, dc in ((0, 1), (1, 0), (1, 1), (1, -1)):
                if v > rough[r - dr][c - dc] and v >= rough[r + dr][c + dc]:
                    out[r][c] = True
                    break
    return out


def stippled(r, c):
    """One cell of each STIPPLE block, picked by a hash of the block so
    that the marks neither line up nor clump."""
    w, h = STIPPLE
    pick = mix(2, r // h, c // w) % (w * h)
    return r % h == pick // w and c % w == pick % w


def graticule():
    """Rows and columns of the lines of latitude and longitude."""
    rows, cols = {}, {}
    for lat in range(-90, 91, GRATICULE_STEP):
        r = int(to_cell(0, lat)[1])
        if 0 <= r < ROWS:
            rows[r] = lat
    for lon in range(-180, 181, GRATICULE_STEP):
        c = int(to_cell(lon, 0)[0])
        if 0 <= c < COLUMNS:
            cols[c] = lon
    return rows, cols


def sea_char(r, c, lat_rows, lon_cols):
    if (r in lat_rows and c % 2 == 0) or c in lon_cols:
        return "."
    # Sparse waves, so that a pan over open ocean still visibly moves.
    return "~" if mix(1, r, c) % 14 == 0 else " "


# ---- names ----

# No window of this screen shows one name twice: the intro's largest preset
# but one, where a name seen twice reads as a mistake.
ONCE_IN = (132, 43)

# Oceans and seas, with the middle of each as a viewer would point to it;
# the oceans, being large, are named at several places.
SEAS = (
    ("Mediterranean Sea", [(18, 34.5), (4, 38.5), (28, 33.5)]),
    ("Red Sea", [(38, 20.5)]),
    ("Black Sea", [(34, 43.3)]),
    ("Caspian Sea", [(51, 41.5)]),
    ("Persian Gulf", [(51.5, 27)]),
    ("Gulf of Oman", [(58.5, 24.5)]),
    ("Gulf of Aden", [(48, 12.5)]),
    ("Arabian Sea", [(63, 16), (64, 9)]),
    ("Indian Ocean", [(62, 0), (50, -10), (70, -12), (60, -22), (78, -30), (45, -33), (63, -40), (76, 5)]),
    ("Mozambique Channel", [(41, -18.5)]),
    ("Atlantic Ocean", [(-15, 10), (-22, 30), (-10, 0), (0, -12), (-12, -25), (5, -33), (-18, 45), (-12, 20)]),
    ("Gulf of Guinea", [(3, 2)]),
    ("Bay of Biscay", [(-4, 45.5)]),
    ("North Sea", [(3, 56)]),
    ("Baltic Sea", [(19, 57)]),
    ("Norwegian Sea", [(3, 67), (-5, 64)]),
    ("Barents Sea", [(40, 73), (28, 74.5)]),
    ("Kara Sea", [(68, 76), (62, 72)]),
    ("Arctic Ocean", [(30, 81), (60, 81.5), (5, 81)]),
    ("Greenland Sea", [(-5, 76)]),
    ("White Sea", [(38, 66)]),
    ("Adriatic Sea", [(16, 42.7)]),
    ("Aegean Sea", [(25, 39)]),
    ("Tyrrhenian Sea", [(11.5, 40)]),
    ("Ionian Sea", [(19, 37.5)]),
    ("Aral Sea", [(60, 45)]),
    ("Levantine Sea", [(31, 33.8)]),
    ("Alboran Sea", [(-3.5, 36)]),
    ("Balearic Sea", [(2, 40.5)]),
    ("Ligurian Sea", [(8.8, 43.5)]),
    ("Gulf of Sidra", [(18.5, 31.8)]),
    ("Sea of Azov", [(36.5, 46)]),
    ("Gulf of Suez", [(33, 28.7)]),
    ("Gulf of Aqaba", [(34.7, 28.7)]),
    ("Gulf of Bothnia", [(20.5, 62.5)]),
    ("Gulf of Finland", [(26, 59.8)]),
    ("Skagerrak", [(9, 57.8)]),
    ("Pechora Sea", [(55, 70)]),
    ("Celtic Sea", [(-8, 50)]),
    ("Laccadive Sea", [(75, 10)]),
    ("Bight of Benin", [(3, 5.5)]),
    ("Bight of Biafra", [(8, 3.5)]),
    ("Gulf of Kutch", [(69.5, 22.7)]),
)

# Deserts, mountains, plains, islands, capes and currents, each once, where
# a viewer would look for its name: (name, longitude, latitude, where it is
# written). An island's name goes beside it, in the sea, as do those of
# islands too small for the map's land.
REGIONS = (
    ("Sahara", 12, 24, "land"), ("Sahel", 4, 15, "land"), ("Libyan Desert", 25, 25, "land"),
    ("Nubian Desert", 33.5, 20.5, "land"), ("Tenere", 10.5, 18, "land"), ("Tibesti", 18.5, 21, "land"),
    ("Ahaggar", 5.5, 23.3, "land"), ("Atlas Mountains", -4, 32, "land"), ("Darfur", 24, 13.5, "land"),
    ("Ethiopian Highlands", 38.5, 10, "land"), ("Ogaden", 44, 7, "land"), ("Danakil", 41, 13.5, "land"),
    ("Congo Basin", 22, -1, "land"), ("Kalahari", 22, -23, "land"), ("Namib", 15, -24, "land"),
    ("Serengeti", 35, -2.5, "land"), ("Okavango", 22.5, -19.3, "land"), ("Drakensberg", 29.5, -29.5, "land"),
    ("Sinai", 33.8, 29.5, "land"), ("Syrian Desert", 39, 32, "land"), ("Nafud", 41, 28.5, "land"),
    ("Rub al Khali", 50, 20, "land"), ("Hejaz", 39.5, 24, "land"), ("Zagros Mountains", 49, 32, "land"),
    ("Dasht e Kavir", 54.5, 34.5, "land"), ("Dasht e Lut", 58.5, 31, "land"), ("Karakum", 59, 39.5, "land"),
    ("Kyzylkum", 64, 42, "land"), ("Kazakh Steppe", 68, 49, "land"), ("Hindu Kush", 70, 35.5, "land"),
    ("Pamir", 73, 38.5, "land"), ("Tian Shan", 78, 42, "land"), ("Himalaya", 82, 29, "land"),
    ("Thar Desert", 71, 27, "land"), ("Deccan", 77, 18, "land"), ("Caucasus", 44, 42.8, "land"),
    ("Anatolia", 33, 38.5, "land"), ("Taurus", 33, 37.2, "land"), ("Elburz", 52, 36.2, "land"),
    ("Alps", 10, 46.5, "land"), ("Pyrenees", 0.5, 42.7, "land"), ("Carpathians", 24, 47.5, "land"),
    ("Balkans", 24.5, 42.8, "land"), ("Ural Mountains", 59.5, 60, "land"), ("Siberia", 75, 62, "land"),
    ("Lapland", 25, 68, "land"), ("Karelia", 33, 63, "land"), ("Kola", 36, 67.8, "land"),
    ("Crimea", 34, 45.2, "land"), ("Jutland", 9.2, 56, "land"), ("Yamal", 70, 70, "land"),
    ("Crete", 24.9, 35.2, "sea"), ("Sicily", 14, 37.5, "sea"), ("Sardinia", 9, 40, "sea"),
    ("Corsica", 9.1, 42.1, "sea"), ("Socotra", 53.8, 12.5, "sea"), ("Zanzibar", 39.3, -6.1, "sea"),
    ("Svalbard", 17, 78.5, "sea"), ("Novaya Zemlya", 56, 74, "sea"),
    ("Franz Josef Land", 55, 80.5, "sea"), ("Lofoten", 14, 68.2, "sea"), ("Vaygach", 59, 70, "sea"),
    ("North Cape", 25.8, 71.2, "sea"), ("Skeleton Coast", 13, -19.5, "land"),
    ("Benguela Current", 8, -18, "sea"), ("Seychelles", 55.5, -4.6, "sea"),
    ("Maldives", 73.2, 3.2, "sea"), ("Chagos", 72, -6.5, "sea"), ("Mauritius", 57.5, -20.2, "sea"),
    ("Comoros", 43.9, -11.9, "sea"), ("Lakshadweep", 73, 10.5, "sea"), ("Gulf of Ob", 73, 69, "sea"),
    ("Rodrigues", 63.4, -19.7, "sea"), ("Agalega", 56.6, -10.4, "sea"), ("Carlsberg Ridge", 63, 6, "sea"),
    ("Mascarene Plateau", 60, -13, "sea"), ("Jan Mayen", -8.5, 71, "sea"), ("Bear Island", 19, 74.4, "sea"),
    ("West Siberian Plain", 67, 60, "land"),
)

# Large cities the data leaves out, none a capital, where the map would
# otherwise have stretches of land with nothing to read: (name, longitude,
# latitude).
MORE_CITIES = (
    ("Kazan", 49.1, 55.8), ("Samara", 50.1, 53.2), ("Volgograd", 44.5, 48.7), ("Perm", 56.25, 58.0),
    ("Ufa", 55.96, 54.74), ("Yekaterinburg", 60.6, 56.84), ("Chelyabinsk", 61.4, 55.16),
    ("Tyumen", 65.5, 57.15), ("Omsk", 73.37, 54.98), ("Arkhangelsk", 40.5, 64.55), ("Murmansk", 33.08, 68.97),
)

# Places in the data that are not their country's capital.
NOT_CAPITALS = {
    "Istanbul", "Dubai", "Geneva", "Casablanca", "Tel Aviv", "Johannesburg", "Lagos",
    "Dar es Salaam", "Abidjan", "Laayoune", "Bir Lehlou", "Kyoto", "Baguio", "Mumbai", "Kolkata",
    "Bengaluru", "Osaka", "Shanghai", "Hong Kong", "Chengdu", "Urumqi", "Sydney", "Melbourne",
    "Auckland", "Toronto", "Vancouver", "New York", "Los Angeles", "San Francisco", "Chicago", "Houston",
    "Miami", "Atlanta", "Denver", "Monterrey", "Rio de Janeiro", "Sao Paulo", "Valparaiso",
}


class Labels:
    """The names written so far, and the cells they hold: a name's letters
    and the blank either side of it."""

    def __init__(self, terrain):
        self.terrain = terrain
        self.taken = [[False] * COLUMNS for _ in range(ROWS)]
        self.placed = []  # (text, row, first column, kind)

    def free(self, r, first, last):
        """Whether cells first..last of row r may be written: on the map,
        not yet taken and not on a coast."""
        if not 0 <= r < ROWS or first < 0 or last >= COLUMNS:
            return False
        t, coast = self.taken[r], self.terrain.coast[r]
        return not any(t[c] or coast[c] for c in range(first, last + 1))

    def alone(self, text, r, first, screen):
        """Whether text written at row r, column first would be the only
        copy of it that any window of the screen shows whole: every other
        copy at least a window's height away, or far enough across that no
        window holds both."""
        width, height = screen[0] - 1, screen[1]
        return all(abs(rr - r) >= height or abs(cc - first) + len(text) > width
                   for t, rr, cc, _ in self.placed if t == text)

    def put(self, text, r, first, kind, halo=1):
        cells = self.terrain.cells[r]
        for c in range(first - halo, first + len(text) + halo):
            self.taken[r][c] = True
            cells[c] = " "
        for i, ch in enumerate(text):
            cells[first + i] = ch
        self.placed.append((text, r, first, kind))


def nearby(radius_cols, radius_rows):
    """Offsets (columns, rows) out to the given reach, nearest first as the
    eye measures (a row is two columns)."""
    offsets = [(dc, dr) for dr in range(-radius_rows, radius_rows + 1)
               for dc in range(-radius_cols, radius_cols + 1)]
    return sorted(offsets, key=lambda o: (o[0] * o[0] + 4 * o[1] * o[1], o[1], o[0]))


def place_in(labels, text, x, y, fits, reach=(24, 6), kind="name", box=None, once_in=ONCE_IN):
    """Writes text centred as near (x, y) as it fits, within box (top,
    bottom, left, right, inclusive, for its letters) if one is given, and
    where no window of the once_in screen shows it twice; returns whether
    it did."""
    col0, row0 = int(x - len(text) / 2 + 0.5), int(y)
    for dc, dr in nearby(*reach):
        r, first = row0 + dr, col0 + dc
        last = first + len(text) - 1
        if box and not (box[0] <= r <= box[1] and box[2] <= first and last <= box[3]):
            continue
        if labels.free(r, first - 1, last + 1) and all(fits(r, c) for c in range(first - 1, last + 2)) \
                and labels.alone(text, r, first, once_in):
            labels.put(text, r, first, kind)
            return True
    return False


def build_labels(terrain, countries_table, places, place_points):
    labels = Labels(terrain)
    land, owner = terrain.land, terrain.owner

    def on_sea(r, c):
        return not land[r][c]

    # The seas' and oceans' first names, then the cities, most prominent
    # first, whose places are fixed; then the countries, largest first,
    # within their own land (a small one beside it, in the sea), then the
    # seas' other names; then the windows still without one, and last the
    # degree figures.
    for name, anchors in SEAS:
        x, y = to_cell(*anchors[0])
        place_in(labels, name, x, y, on_sea, reach=(20, 5), kind="sea")

    ranked = list(reversed(list(zip(places, place_points))))
    for row, point in ranked:
        if point is None:
            continue
        name = ascii_name(row["name"])
        x, y = to_cell(*point)
        if not (0 <= x < COLUMNS and 0 <= y < ROWS):
            continue
        place_city(labels, name, CITY if name in NOT_CAPITALS else CAPITAL, int(x), int(y))
    for name, lon, lat in MORE_CITIES:
        x, y = to_cell(lon, lat)
        place_city(labels, name, CITY, int(x), int(y))

    count = len(countries_table)
    members = [[] for _ in range(count)]
    for r in range(ROWS):
        for c in range(COLUMNS):
            if land[r][c] and owner[r][c] >= 0:
                members[owner[r][c]].append((r, c))
    order = sorted((k for k in range(count) if members[k]), key=lambda k: (-len(members[k]), k))
    far_inside = {}
    for k in order:
        far_inside[k] = max(members[k], key=lambda rc: (border_distance(owner, land, rc, k), -rc[0], -rc[1]))
    for k in order:
        text = ascii_name(countries_table[k]["name"]).upper()
        r, c = far_inside[k]
        own = lambda rr, cc, k=k: land[rr][cc] and owner[rr][cc] == k  # noqa: E731
        if not place_in(labels, text, c + 0.5, r, own, reach=(30, 8), kind="country"):
            own_or_sea = lambda rr, cc, k=k: not land[rr][cc] or owner[rr][cc] == k  # noqa: E731
            place_in(labels, text, c + 0.5, r, own_or_sea, reach=(16, 4), kind="country")

    for name, lon, lat, kind in REGIONS:
        x, y = to_cell(lon, lat)
        fits = on_sea if kind == "sea" else (lambda rr, cc: land[rr][cc])
        place_in(labels, name, x, y, fits, reach=(12, 3), kind=kind)

    for name, anchors in SEAS:
        for lon, lat in anchors[1:]:
            x, y = to_cell(lon, lat)
            place_in(labels, name, x, y, on_sea, reach=(20, 5), kind="sea")

    country_names = [ascii_name(row["name"]).upper() for row in countries_table]
    for window in FILLED_WINDOWS:
        fill_windows(labels, window, country_names, on_sea)
    place_figures(labels, on_sea)
    return labels


# Where a stretch of open sea far from any named sea takes a name: the first
# box (west, south, east, north, in degrees) that holds it.
OPEN_WATERS = (
    ("Arctic Ocean", -180, 79, 180, 90),
    ("Greenland Sea", -30, 72, 0, 79),
    ("Barents Sea", 16, 68, 55, 79),
    ("Kara Sea", 55, 66, 100, 79),
    ("Norwegian Sea", -30, 61, 16, 72),
    ("Arabian Sea", 52, 5, 78, 24),
    ("Mozambique Channel", 34, -26, 45, -12),
    ("Indian Ocean", 20, -70, 120, 5),
    ("Atlantic Ocean", -80, -70, 20, 61),
)
# Screens whose every window on the map should show a name: the intro's
# own 80x25, which most play on.
FILLED_WINDOWS = ((80, 25),)


def open_water(r, c):
    lon, lat = to_degrees(c + 0.5, r + 0.5)
    for name, west, south, east, north in OPEN_WATERS:
        if west <= lon < east and south <= lat < north:
            return name
    return None


def fill_windows(labels, screen, country_names, on_sea):
    """Walks a screen's window over every place the pan can take it and,
    wherever it would show no whole name, writes one into it: the name of
    the country that holds most of the window, or of the open sea it is
    over."""
    terrain = labels.terrain
    columns, rows = screen[0] - 1, screen[1]
    first_col = COLUMNS // 2 - screen[0] // 2 - SWING
    first_row = ROWS // 2 - rows // 2 - SWING
    for top in range(max(0, first_row), min(ROWS - rows, first_row + 2 * SWING) + 1, 3):
        for left in range(max(0, first_col), min(COLUMNS - columns, first_col + 2 * SWING) + 1, 8):
            if any(top <= r < top + rows and left <= c and c + len(t) <= left + columns
                   for t, r, c, kind in labels.placed if kind != "figure"):
                continue
            count = {}
            sea = 0
            for r in range(top + 2, top + rows - 2):
                for c in range(left + 2, left + columns - 2):
                    k = terrain.owner[r][c] if terrain.land[r][c] else -1
                    if k >= 0:
                        count[k] = count.get(k, 0) + 1
                    elif on_sea(r, c):
                        sea += 1
            choices = sorted(count.items(), key=lambda kv: (-kv[1], kv[0]))
            tries = []
            for k, n in choices[:3]:
                own = lambda rr, cc, k=k: terrain.land[rr][cc] and terrain.owner[rr][cc] == k  # noqa: E731
                tries.append((n, country_names[k], own))
            water = open_water(top + rows // 2, left + columns // 2)
            if water and sea:
                tries.append((sea, water, on_sea))
            for _, text, fits in sorted(tries, key=lambda t: -t[0]):
                # Low and to the right in the window, the way the walk goes,
                # so that the next windows have it too; and never where the
                # largest screen would show it twice, which would then be
                # every few frames there.
                x, y = left + columns - 3 - len(text) / 2, top + rows - 2
                box = (top, top + rows - 1, left + 1, left + columns - 2)
                if place_in(labels, text, x, y, fits, (columns, rows), "fill", box, LARGEST_SCREEN):
                    break


def border_distance(owner, land, rc, k, limit=12):
    """How many cells one can go straight left, right, up or down from rc
    before leaving country k, the least of the four, up to limit."""
    r, c = rc
    best = limit
    for dr, dc in ((0, 1), (0, -1), (1, 0), (-1, 0)):
        step = 1
        while step < best:
            rr, cc = r + dr * step, c + dc * step * 2
            if not (0 <= rr < ROWS and 0 <= cc < COLUMNS) or not land[rr][cc] or owner[rr][cc] != k:
                break
            step += 1
        best = min(best, step)
    return best


def place_city(labels, name, mark, x, y):
    """A city's mark at its cell, or the nearest one off the coast (a port
    then has it just offshore), its name beside it; neither is written
    unless both fit."""
    spot = None
    for dc, dr in nearby(3, 1):
        r, c = y + dr, x + dc
        if labels.free(r, c, c):
            spot = (r, c)
            break
    if spot is None:
        return False
    r, c = spot
    n = len(name)
    # Right of the mark or left of it, then over or under it, nearest first.
    if labels.free(r, c - 1, c + n + 1):
        labels.put(mark + name, r, c, "city")
        return True
    if labels.free(r, c - n - 1, c + 1):
        labels.put(name + mark, r, c - n, "city")
        return True
    for dr in (-1, 1, -2, 2):
        for first in sorted(range(c - n, c + 1), key=lambda f: (abs(2 * f + n - 1 - 2 * c), f)):
            if labels.free(r + dr, first - 1, first + n):
                labels.put(mark, r, c, "mark", halo=0)
                labels.put(name, r + dr, first, "city")
                return True
    return False


def place_figures(labels, on_sea):
    """Degree figures where the graticule's lines cross in open sea: the
    latitude on its parallel, the longitude under it."""
    lat_rows, lon_cols = graticule()
    for r, lat in sorted(lat_rows.items()):
        for c, lon in sorted(lon_cols.items()):
            north = "0" if lat == 0 else f"{abs(lat)}{'N' if lat > 0 else 'S'}"
            east = "0" if lon == 0 else f"{abs(lon)}{'E' if lon > 0 else 'W'}"
            for text, row in ((north, r), (east, r + 1)):
                first, last = c + 1, c + len(text)
                if labels.free(row, first - 1, last + 1) and labels.alone(text, row, first, LARGEST_SCREEN) and all(
                        on_sea(row, cc) for cc in range(first - 1, last + 2)):
                    labels.put(text, row, first, "figure")


def render():
    shapes = read_shapes(COUNTRIES.with_suffix(".shp"))
    table = read_table(COUNTRIES.with_suffix(".dbf"))
    points = read_shapes(PLACES.with_suffix(".shp"))
    places = read_table(PLACES.with_suffix(".dbf"))
    rings = [ring for rec in shapes if rec for ring in rec]
    terrain = Terrain(coverage(rings), owners(shapes), Raster(RELIEF))
    build_labels(terrain, table, places, points)
    return "".join("".join(row) + "\n" for row in terrain.cells)


def build(out_dir: pathlib.Path) -> None:
    out_dir = pathlib.Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    (out_dir / OUT_NAME).write_bytes(render().encode("ascii"))


if __name__ == "__main__":
    build(pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ASSETS)
