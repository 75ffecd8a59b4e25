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
        # any other drew and no limb of the last one lingers on screen; and
        # no more than that, to hide as little of the map as it can.
        shapes = {tuple(len(line) for line in rows(i)) for i in range(FRAMES)}
        self.assertEqual(len(shapes), 1)
        lengths = shapes.pop()
        for r, length in enumerate(lengths):
            with self.subTest(row=r):
                self.assertEqual(length, max(len(rows(i)[r].rstrip()) for i in range(FRAMES)))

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

    def test_near_limbs_are_denser_than_far_ones(self):
        fill = make_runner.FILL
        near, body, far = fill[make_runner.NEAR_LEG], fill[make_runner.BODY], fill[make_runner.FAR_LEG]
        self.assertEqual(fill[make_runner.NEAR_ARM], near)
        self.assertEqual(fill[make_runner.FAR_ARM], far)
        self.assertEqual(len({near, body, far}), 3)
        for i, name in enumerate(NAMES):
            with self.subTest(name):
                text = "".join(figure_rows(i))
                self.assertGreater(text.count(near), text.count(far))
                self.assertTrue(text.count(far) and text.count(body))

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
                self.assertTrue(set(now) - {make_runner.GROUND})
                self.assertEqual(then[:len(now) - speed], now[speed:])


if __name__ == "__main__":
    unittest.main()
