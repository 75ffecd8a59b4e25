"""Tests for tools/make_runner.py: its sine and key curves, the run it
models, the characters it draws with and the committed assets/manRun0?.txt
pictures."""

import pathlib
import subprocess
import sys
import tempfile
import unittest
from fractions import Fraction

TOOLS = pathlib.Path(__file__).resolve().parent.parent
sys.path.insert(0, str(TOOLS))

import make_runner  # noqa: E402

ASSETS = TOOLS.parent / "assets"
FRAMES = make_runner.FRAMES
NAMES = [make_runner.name(i) for i in range(FRAMES)]
# The program reads no more than this of each picture.
BYTE_LIMIT = 615
# It draws a picture at the screen's middle less 4 columns and 6 rows; on
# 40x24 that leaves columns 16 to 38 (the last is never shown) and on 80x24
# rows 6 to 23.
MOST_COLUMNS, MOST_ROWS = 23, 18
# The scene shows each picture for two frames, every second picture in
# turn, at 12.5 frames a second at the 25 fps preset.
SHOWN_PER_SECOND = 12.5 / 2
STEP = 2


def committed(index):
    return (ASSETS / NAMES[index]).read_bytes()


def rows(index):
    return committed(index).decode("ascii").split("\n")[:-1]


def figure_rows(index):
    """The picture without its ground row."""
    return rows(index)[:-1]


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


def joint(phase, part, which):
    """A joint of the modelled pose: the far end of the part's `which`th bone."""
    bones, _ = make_runner.limbs(phase)
    return [b for p, a, b, _, _ in bones if p == part][which]


class CurveTest(unittest.TestCase):
    def test_sine_known_values(self):
        for degrees, expected in [(0, 0), (90, 1), (180, 0), (-90, -1), (1350, -1), (30, 0.5), (-210, 0.5)]:
            with self.subTest(degrees=degrees):
                self.assertAlmostEqual(make_runner.sin_degrees(degrees), expected, places=12)

    def test_keys_are_met_and_repeat(self):
        keys = ((0, 10), (10, 30), (40, 20), (0, 0))
        for phase, expected in [(Fraction(0), (0, 10)), (Fraction(1, 4), (10, 30)), (Fraction(1, 2), (40, 20)),
                                (Fraction(5, 4), (10, 30)), (Fraction(-1, 4), (0, 0))]:
            with self.subTest(phase=phase):
                self.assertEqual(make_runner.keyed(keys, phase), expected)


class StrideTest(unittest.TestCase):
    """The model behind the pictures moves like a runner."""

    def test_the_cycle_closes(self):
        # Picture 25 would be picture 0 again: no jump where the loop wraps.
        self.assertEqual(make_runner.placed(FRAMES), make_runner.placed(0))

    def test_one_stride_a_second_at_the_25_fps_preset(self):
        shown = [(STEP * k) % FRAMES for k in range(FRAMES + 1)]
        steps = {(make_runner.phase_of(b) - make_runner.phase_of(a)) % 1 for a, b in zip(shown, shown[1:])}
        self.assertEqual(len(steps), 1)
        strides_per_second = float(steps.pop()) * SHOWN_PER_SECOND
        self.assertAlmostEqual(strides_per_second, 1.0)

    def test_limbs_swing_in_opposition(self):
        # Over a stride each knee and each hand goes back and forth once,
        # the two legs half a stride apart and each arm against its own leg.
        phases = [Fraction(k, 40) for k in range(40)]
        N, F = make_runner.NEAR_LEG, make_runner.FAR_LEG
        NA, FA = make_runner.NEAR_ARM, make_runner.FAR_ARM

        def forward(part, which):
            xs = [joint(p, part, which)[0] for p in phases]
            return xs.index(max(xs))

        def apart(a, b):
            gap = abs(a - b) % 40
            return min(gap, 40 - gap)

        knee, hand = 0, 1
        for (a, b) in [((N, knee), (F, knee)), ((NA, hand), (FA, hand)), ((N, knee), (NA, hand)),
                       ((F, knee), (FA, hand))]:
            with self.subTest(a=a, b=b):
                self.assertGreaterEqual(apart(forward(*a), forward(*b)), 20 - 6)

    def test_key_poses(self):
        # Contact: the landing foot well ahead of the hip; up: it pushes off
        # well behind; passing: the free foot tucked up, no lower than
        # halfway down the planted leg's shin.
        contact, passing, up = Fraction(0), Fraction(2, 10), Fraction(3, 10)
        ankle = 1
        self.assertGreater(joint(contact, make_runner.NEAR_LEG, ankle)[0], 2)
        self.assertLess(joint(up, make_runner.NEAR_LEG, ankle)[0], -6)
        free_ankle = joint(passing, make_runner.FAR_LEG, ankle)[1]
        planted_knee = joint(passing, make_runner.NEAR_LEG, 0)[1]
        self.assertLess(free_ankle, planted_knee + make_runner.SHIN / 2)
        # The flight lifts him only after a push-off and before a landing,
        # most in its middle.
        lifts = [make_runner.flight_lift(Fraction(k, 20)) for k in range(20)]
        for stance in (range(0, 6), range(10, 16)):
            self.assertLess(max(lifts[k] for k in stance), 1e-9)
        self.assertEqual(max(lifts), lifts[8])
        self.assertEqual(lifts[8], lifts[18])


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

    def test_every_picture_fits_every_screen(self):
        for i, name in enumerate(NAMES):
            with self.subTest(name):
                data = committed(i)
                self.assertLessEqual(len(data), BYTE_LIMIT)
                self.assertTrue(data.endswith(b"\n"))
                lines = data.split(b"\n")[:-1]
                self.assertLessEqual(len(lines), MOST_ROWS)
                for line in lines:
                    self.assertLessEqual(len(line), MOST_COLUMNS)
                    self.assertTrue(all(0x20 <= b < 0x7F for b in line), line)

    def test_one_footprint_covers_every_picture(self):
        # Every picture writes the same cells, so that each covers all that
        # any other drew and no limb of the last one lingers on screen.
        shapes = {tuple(len(line) for line in rows(i)) for i in range(FRAMES)}
        self.assertEqual(len(shapes), 1)

    def test_a_ring_of_blanks_keeps_the_map_off_him(self):
        # Drawn as the scene draws them, over a screen full of map, every
        # cell of him has only his own cells and blanks round it, the ground
        # row apart; and each row is no longer than that needs, to hide as
        # little of the map as it can.
        lengths = [len(line) for line in rows(0)]
        screen = [["m"] * (MOST_COLUMNS + 4) for _ in range(MOST_ROWS + 2)]
        for k in range(2 * FRAMES):
            shown = (STEP * k) % FRAMES
            for r, line in enumerate(rows(shown)):
                screen[r + 1][2:2 + len(line)] = list(line)
            for r, line in enumerate(figure_rows(shown)):
                for c, ch in enumerate(line):
                    if ch == " ":
                        continue
                    around = {screen[r + 1 + dr][2 + c + dc] for dr in (-1, 0, 1) for dc in (-1, 0, 1)
                              if r + dr < len(lengths) - 1}
                    with self.subTest(picture=shown, row=r, column=c):
                        self.assertNotIn("m", around)
        last = [max((len(figure_rows(i)[r].rstrip()) - 1 for i in range(FRAMES)), default=-1)
                for r in range(len(lengths) - 1)]
        for r, length in enumerate(lengths[:-1]):
            with self.subTest(row=r):
                needed = max(last[max(r - 1, 0):r + 2])
                self.assertEqual(length, needed + 2 if needed >= 0 else 0)

    def test_every_picture_differs(self):
        self.assertEqual(len({committed(i) for i in range(FRAMES)}), FRAMES)

    def test_he_is_drawn_in_one_piece_with_his_head_on_top(self):
        # No stray characters: every mark touches the rest of the figure;
        # the top is a head, narrow, over the rest.
        for i, name in enumerate(NAMES):
            with self.subTest(name):
                lines = figure_rows(i)
                self.assertEqual(len(pieces(lines)), 1)
                top = min(r for r, line in enumerate(lines) if line.strip())
                head = "".join(lines[top:top + 2]).replace(" ", "")
                self.assertLessEqual(len(lines[top].strip()), 5)
                self.assertIn("#", head)

    def test_near_limbs_are_told_from_far_ones(self):
        # The near limbs are drawn in lines and their own heavy fill, the
        # far ones as a light chain of theirs only: every picture shows both
        # and the body, and no line character belongs to a far limb.
        fill = make_runner.FILL
        near, body, far = fill[make_runner.NEAR_LEG], fill[make_runner.BODY], fill[make_runner.FAR_LEG]
        self.assertEqual(fill[make_runner.NEAR_ARM], near)
        self.assertEqual(fill[make_runner.FAR_ARM], far)
        self.assertEqual(len({near, body, far}), 3)
        for i, name in enumerate(NAMES):
            with self.subTest(name):
                text = "".join(figure_rows(i))
                self.assertTrue(text.count(near) and text.count(far) and text.count(body))
        # Where nothing is in front of a far limb, its middle line is its
        # fill, so that no stroke of it passes for a near limb's.
        behind = {make_runner.FAR_ARM, make_runner.FAR_LEG, None}
        for i in range(FRAMES):
            grid, crossed, _ = make_runner.sample(i)
            lines = figure_rows(i)
            for (r, c), crossings in crossed.items():
                cell = {grid[r * make_runner.SUB_Y + j][c * make_runner.SUB_X + k]
                        for j in range(make_runner.SUB_Y) for k in range(make_runner.SUB_X)}
                if cell <= behind and 0 <= r < len(lines) and c < len(lines[r]):
                    with self.subTest(picture=i, row=r, column=c):
                        self.assertEqual(lines[r][c], far)

    def test_feet_meet_the_ground_and_leave_it(self):
        # Above the ground row he stands for most of the stride and leaves
        # it in each flight, twice a stride.
        grounded = [bool(figure_rows(i)[-1].strip()) for i in range(FRAMES)]
        self.assertGreaterEqual(sum(grounded), FRAMES // 2)
        flights = sum(1 for i in range(FRAMES) if not grounded[i] and grounded[i - 1])
        self.assertEqual(flights, 2 * make_runner.STRIDES)

    def test_ground_marks_go_back_with_the_planted_foot(self):
        # From one picture to the next every mark on the ground moves back
        # by as many columns as a planted foot does.
        speed = make_runner.GROUND_SPEED
        self.assertGreater(speed, 0)
        self.assertAlmostEqual(make_runner.planted_foot_speed(), speed, delta=0.6)
        for i in range(FRAMES):
            with self.subTest(picture=i):
                now, then = rows(i)[-1], rows((i + 1) % FRAMES)[-1]
                self.assertEqual(then[:len(now) - speed], now[speed:])

    def test_ground_marks_are_never_seen_to_step_forward(self):
        # Between two pictures the scene shows one after the other, every
        # mark steps back by the same few columns, a third of the way to
        # the next mark at most, so the eye never takes it for the one
        # behind stepping forward; and most pictures show a mark.
        marks = [[c for c, ch in enumerate(rows(i)[-1]) if ch != make_runner.GROUND] for i in range(FRAMES)]
        step = STEP * make_runner.GROUND_SPEED
        shown = [(STEP * k) % FRAMES for k in range(FRAMES + 1)]
        for a, b in zip(shown, shown[1:]):
            with self.subTest(pictures=(a, b)):
                width = len(rows(b)[-1])
                self.assertEqual([c - step for c in marks[a] if c >= step], [c for c in marks[b] if c < width - step])
        gaps = [b - a for m in marks for a, b in zip(m, m[1:])]
        self.assertGreaterEqual(min(gaps + [make_runner.GROUND_PERIOD]), 3 * step)
        self.assertGreaterEqual(make_runner.GROUND_PERIOD, 3 * step)
        self.assertGreater(sum(1 for m in marks if m), FRAMES * 3 // 4)


if __name__ == "__main__":
    unittest.main()
