#!/usr/bin/env python3
"""Makes assets/WorldMap.txt, a text-character world map, from Natural Earth.

The source is tools/data/naturalearth_lowres.shp (Natural Earth 1:110m
countries, public domain; see tools/data/README.md). Its polygons are read
with struct and filled scanline by scanline, even-odd, giving the fraction of
land in every character cell. Coverage then picks the character: open sea is
blank with a few waves and a dotted 20-degree graticule; land cells touching
the sea get a character that follows the coast's slope (_ - ( ) / \\); inland
come bands of falling density (# % * +) and, deep inside, a gently mottled
fill (. : +) so that a pan across a continent still shows movement.

Why this framing: the intro draws the map centred and swings it up to 128
cells each way, so a viewer only ever sees the middle: about 336 columns by
306 rows on the largest preset screen. The map is therefore

  * equirectangular (linear in longitude and latitude, no trigonometry),
    4.5 columns and 2.25 rows per degree: terminal cells are about twice as
    tall as wide, so this keeps the shapes of the continents;
  * cut at 84N (north of all land) and 60S (south of Cape Horn, north of
    Antarctica), which puts the vertical centre at 12N and fills the height
    a viewer sees with land and sea rather than polar smears: 324 rows, a
    little more than the 306 that the largest preset needs;
  * centred on 15E, so that the middle 336 columns span about 22W to 52E:
    all of Europe and Africa, from the Atlantic to Arabia. The seam, at
    165W, cuts western Alaska, far outside anything a screen reaches; land
    that crosses it is drawn at both edges.

All arithmetic that decides a character is IEEE addition, subtraction,
multiplication and division, which round the same on every machine; nothing
calls libm, and the texture comes from an integer hash of the cell position,
so the output is the same byte for byte.

    python3 tools/make_map.py [out_dir]     (default: the repository's assets/)
"""

import math
import pathlib
import struct
import sys

TOOLS = pathlib.Path(__file__).resolve().parent
SHAPEFILE = TOOLS / "data" / "naturalearth_lowres.shp"
ASSETS = TOOLS.parent / "assets"
OUT_NAME = "WorldMap.txt"

NORTH = 84
SOUTH = -60
WEST = -165  # the seam; the central meridian is 180 degrees east of it
COLS_PER_DEGREE = 4.5
ROWS_PER_DEGREE = 2.25
COLUMNS = int(360 * COLS_PER_DEGREE)
ROWS = int((NORTH - SOUTH) * ROWS_PER_DEGREE)

# Coverage is exact along each scanline and sampled down the rows, SCANLINES
# to a character row (about as many as a cell is wide in exact steps).
SCANLINES = 8


def read_rings(path: pathlib.Path) -> list[list[tuple[float, float]]]:
    """Returns every ring of every polygon record as (lon, lat) points."""
    data = path.read_bytes()
    (code,) = struct.unpack_from(">i", data, 0)
    if code != 9994:
        raise ValueError(f"{path} is not a shapefile")
    rings = []
    offset = 100
    while offset + 8 <= len(data):
        _, words = struct.unpack_from(">ii", data, offset)
        content = offset + 8
        offset = content + 2 * words
        (kind,) = struct.unpack_from("<i", data, content)
        if kind == 0:  # a null record has no geometry
            continue
        if kind != 5:
            raise ValueError(f"{path}: shape type {kind}, expected polygons (5)")
        n_parts, n_points = struct.unpack_from("<ii", data, content + 36)
        starts = struct.unpack_from(f"<{n_parts}i", data, content + 44)
        coords = struct.unpack_from(f"<{2 * n_points}d", data, content + 44 + 4 * n_parts)
        ends = starts[1:] + (n_points,)
        for start, end in zip(starts, ends):
            rings.append([(coords[2 * i], coords[2 * i + 1]) for i in range(start, end)])
    return rings


def project(ring, shift):
    """Maps (lon, lat) to (x in columns, y in scanlines) for one copy of the
    world; shift is 0 or +-360 degrees so that land just past the seam still
    lands inside the map."""
    y_scale = ROWS_PER_DEGREE * SCANLINES
    return [((lon + shift - WEST) * COLS_PER_DEGREE, (NORTH - lat) * y_scale) for lon, lat in ring]


def scanline_crossings(rings) -> list[list[float]]:
    """For each scanline, the x of every ring edge that crosses its centre.

    Each edge is walked only over the scanlines it spans, so the work follows
    the number of crossings rather than edges times scanlines."""
    n_lines = ROWS * SCANLINES
    lines = [[] for _ in range(n_lines)]
    for ring in rings:
        lons = [lon for lon, _ in ring]
        for shift in (-360, 0, 360):
            if max(lons) + shift <= WEST or min(lons) + shift >= WEST + 360:
                continue
            points = project(ring, shift)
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
    """Adds the land between start and end (in columns) to one row: the two
    end cells get their exact fraction, the cells between a whole one via a
    difference array, so a span costs the same however long it is."""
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


def coverage(rings) -> list[list[float]]:
    """Fraction of land in each cell, 0..1, by even-odd filling: a border
    between two countries is crossed twice and cancels, and holes and enclaves
    come out right without telling outer rings from inner ones."""
    lines = scanline_crossings(rings)
    grid = []
    for row in range(ROWS):
        partial = [0.0] * COLUMNS
        runs = [0] * (COLUMNS + 1)
        for line in lines[row * SCANLINES : (row + 1) * SCANLINES]:
            line.sort()
            for i in range(0, len(line) - 1, 2):
                add_span(partial, runs, line[i], line[i + 1])
        whole = 0
        cover = []
        for col in range(COLUMNS):
            whole += runs[col]
            cover.append(min(1.0, (partial[col] + whole) / SCANLINES))
        grid.append(cover)
    return grid


# A cell at least this much land counts as land; a sea cell at least
# FRINGE land is drawn as a dot so that small islands and spits still show.
LAND = 0.5
FRINGE = 0.15

# Shading inland from the coast, densest first. Each band is one row deep and
# two columns wide, so it looks equally thick on all coasts.
BANDS = "#%*+"
# Chamfer steps to the nearest sea cell, in fifths of a column: a row is two
# columns tall and a diagonal step is about sqrt(1 + 4) columns.
ACROSS, DOWN, DIAGONAL = 5, 10, 11
BAND_DEPTH = 10

# Dotted graticule every 20 degrees, drawn on open sea only.
GRATICULE_STEP = 20


def distance_to_sea(land):
    """Two-pass chamfer distance from every land cell to the nearest sea cell,
    with the map's edges counted as land so the seam does not grow a coast."""
    far = 1 << 30
    dist = [[far if cell else 0 for cell in row] for row in land]
    forward = ((-1, -1, DIAGONAL), (-1, 0, DOWN), (-1, 1, DIAGONAL), (0, -1, ACROSS))
    backward = tuple((-dr, -dc, w) for dr, dc, w in forward)
    for rows, cols, steps in (
        (range(ROWS), range(COLUMNS), forward),
        (range(ROWS - 1, -1, -1), range(COLUMNS - 1, -1, -1), backward),
    ):
        for r in rows:
            here = dist[r]
            for c in cols:
                best = here[c]
                if best == 0:
                    continue
                for dr, dc, w in steps:
                    rr, cc = r + dr, c + dc
                    if 0 <= rr < ROWS and 0 <= cc < COLUMNS and dist[rr][cc] + w < best:
                        best = dist[rr][cc] + w
                here[c] = best
    return dist


def mix(seed, a, b):
    """A small integer hash of a cell position, so that texture placement needs
    no random module and repeats exactly everywhere."""
    x = (seed * 0x9E3779B9 + a * 0x85EBCA6B + b * 0xC2B2AE35) & 0xFFFFFFFF
    x ^= x >> 16
    x = (x * 0x7FEB352D) & 0xFFFFFFFF
    x ^= x >> 15
    x = (x * 0x846CA68B) & 0xFFFFFFFF
    return x ^ (x >> 16)


class ValueNoise:
    """Smooth lattice noise, 0..255, in integers: hashed corner values blended
    with the smoothstep weight 3t^2 - 2t^3 scaled to whole numbers."""

    def __init__(self, cell_rows, cell_cols, seed):
        self.cell_rows, self.cell_cols = cell_rows, cell_cols
        self.lattice = [
            [mix(seed, i, j) & 255 for j in range(COLUMNS // cell_cols + 2)] for i in range(ROWS // cell_rows + 2)
        ]

    def __call__(self, r, c):
        n, m = self.cell_rows, self.cell_cols
        r0, fr = divmod(r, n)
        c0, fc = divmod(c, m)
        wr = 3 * fr * fr * n - 2 * fr**3  # out of n**3
        wc = 3 * fc * fc * m - 2 * fc**3  # out of m**3
        above, below = self.lattice[r0], self.lattice[r0 + 1]
        top = above[c0] * (m**3 - wc) + above[c0 + 1] * wc
        bottom = below[c0] * (m**3 - wc) + below[c0 + 1] * wc
        return (top * (n**3 - wr) + bottom * wr) // (n**3 * m**3)


def coast_char(cover, r, c):
    """Picks a character that follows the coastline, from the Sobel gradient
    of coverage around the cell (which points inland)."""

    def at(rr, cc):
        return cover[min(max(rr, 0), ROWS - 1)][min(max(cc, 0), COLUMNS - 1)]

    gx = at(r - 1, c + 1) + 2 * at(r, c + 1) + at(r + 1, c + 1)
    gx -= at(r - 1, c - 1) + 2 * at(r, c - 1) + at(r + 1, c - 1)
    gy = at(r + 1, c - 1) + 2 * at(r + 1, c) + at(r + 1, c + 1)
    gy -= at(r - 1, c - 1) + 2 * at(r - 1, c) + at(r - 1, c + 1)
    gy /= 2  # rows are twice as far apart as columns
    # tan(67.5 degrees): steeper than this is a horizontal or vertical coast.
    steep = 2.414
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


def graticule():
    """Rows and columns of the 20-degree lines of latitude and longitude."""
    lats = range(-80, 81, GRATICULE_STEP)
    lons = range(-180, 361, GRATICULE_STEP)
    rows = {int((NORTH - lat) * ROWS_PER_DEGREE) for lat in lats if SOUTH < lat < NORTH}
    cols = {int((lon - WEST) * COLS_PER_DEGREE) for lon in lons if WEST <= lon < WEST + 360}
    return rows, cols


def sea_char(cover, r, c, lat_rows, lon_cols):
    if cover >= FRINGE:
        return "."
    if (r in lat_rows and c % 2 == 0) or (c in lon_cols and r % 2 == 0):
        return "."
    # Sparse waves, so that a pan over open ocean still visibly moves.
    return "~" if mix(1, r, c) % 40 == 0 else " "


BROAD = ValueNoise(8, 16, 2)  # cells are twice as tall as wide
FINE = ValueNoise(4, 8, 3)


def land_char(depth, r, c):
    band = max(0, (depth - 1) // BAND_DEPTH - 1)
    if band < len(BANDS):
        return BANDS[band]
    # Deep inland, gentle mottling keeps big continents from becoming a flat
    # wall of one character.
    n = (2 * BROAD(r, c) + FINE(r, c)) // 3
    return "." if n <= 90 else ":" if n < 170 else "+"


def render(cover) -> str:
    land = [[v >= LAND for v in row] for row in cover]
    depth = distance_to_sea(land)
    lat_rows, lon_cols = graticule()
    lines = []
    for r in range(ROWS):
        chars = []
        for c in range(COLUMNS):
            d = depth[r][c]
            if d == 0:
                chars.append(sea_char(cover[r][c], r, c, lat_rows, lon_cols))
            elif on_coast(land, r, c):
                chars.append(coast_char(cover, r, c))
            else:
                chars.append(land_char(d, r, c))
        lines.append("".join(chars) + "\n")
    return "".join(lines)


def build(out_dir: pathlib.Path) -> None:
    out_dir = pathlib.Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    text = render(coverage(read_rings(SHAPEFILE)))
    (out_dir / OUT_NAME).write_bytes(text.encode("ascii"))


if __name__ == "__main__":
    build(pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else ASSETS)
