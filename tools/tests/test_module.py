"""Tests for the module writer, the intro's tune and the steady test module.

The files are read back with a reader written here from the format's
layout, not with modfile.py, so a mistake in the writer cannot hide behind
the same mistake in the check. Where xmp, openmpt123 or libmikmod's headers
are installed, the tune is also loaded by those players.

    python3 tools/tests/test_module.py
"""

import pathlib
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
sys.path.insert(0, str(ROOT / "tools"))
sys.path.insert(0, str(ROOT / "tests" / "tools"))

import make_module  # noqa: E402
import make_steady_module  # noqa: E402
import modfile  # noqa: E402

COMMITTED = ROOT / "assets" / make_module.OUT_NAME

AMIGA_PERIODS = {
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
}
A_MAJOR = {9, 11, 1, 2, 4, 6, 8}  # pitch classes, C = 0


# ------------------------------------------------------------ the reader

def read_mod(data: bytes) -> dict:
    """Splits an M.K. file into its parts; sizes in bytes."""
    samples = []
    for i in range(31):
        h = data[20 + 30 * i: 50 + 30 * i]
        samples.append({
            "name": h[:22].rstrip(b"\0").decode("ascii"),
            "length": 2 * int.from_bytes(h[22:24], "big"),
            "finetune": h[24],
            "volume": h[25],
            "loop_start": 2 * int.from_bytes(h[26:28], "big"),
            "loop_length": 2 * int.from_bytes(h[28:30], "big"),
        })
    song_length = data[950]
    orders = list(data[952:1080])
    pattern_count = max(orders[:song_length]) + 1
    patterns = []
    for p in range(pattern_count):
        rows = []
        for r in range(64):
            cells = []
            for c in range(4):
                b = data[1084 + 1024 * p + 16 * r + 4 * c: 1088 + 1024 * p + 16 * r + 4 * c]
                cells.append({
                    "sample": (b[0] & 0xF0) | (b[2] >> 4),
                    "period": ((b[0] & 0x0F) << 8) | b[1],
                    "effect": b[2] & 0x0F,
                    "param": b[3],
                })
            rows.append(cells)
        patterns.append(rows)
    return {"title": data[:20].rstrip(b"\0").decode("ascii"), "samples": samples,
            "song_length": song_length, "orders": orders, "tag": data[1080:1084],
            "patterns": patterns, "pattern_count": pattern_count}


def song_seconds(mod: dict) -> float:
    """Plays the order list the way ProTracker times it: a row lasts `speed`
    ticks of 2.5 / tempo seconds; Fxx below 32 sets the speed, from 32 the
    tempo; Dxx ends the pattern early. Fails on a position jump, which could
    make the song loop instead of ending."""
    speed, tempo, seconds = 6, 125, 0.0
    position, row = 0, 0
    while position < mod["song_length"]:
        cells = mod["patterns"][mod["orders"][position]][row]
        jump_to = None
        for c in cells:
            if c["effect"] == 0xB:
                raise AssertionError(f"position jump at order {position} row {row}")
            if c["effect"] == 0xF and c["param"]:
                speed, tempo = (c["param"], tempo) if c["param"] < 32 else (speed, c["param"])
            if c["effect"] == 0xD:
                jump_to = (c["param"] >> 4) * 10 + (c["param"] & 0xF)
        seconds += speed * 2.5 / tempo
        if jump_to is not None:
            position, row = position + 1, jump_to
        elif row == 63:
            position, row = position + 1, 0
        else:
            row += 1
    return seconds


def notes(mod: dict):
    """(order position, row, channel, cell) for every cell with a note, in play order."""
    for position in range(mod["song_length"]):
        for r, cells in enumerate(mod["patterns"][mod["orders"][position]]):
            for ch, c in enumerate(cells):
                if c["period"]:
                    yield position, r, ch, c


class LayoutChecks:
    """The rules every module written here must keep; mixed into the tests."""

    def check_layout(self, data: bytes) -> dict:
        mod = read_mod(data)
        self.assertEqual(mod["tag"], b"M.K.")
        self.assertTrue(1 <= mod["song_length"] <= 128)
        self.assertEqual(mod["orders"][mod["song_length"]:], [0] * (128 - mod["song_length"]))
        used = set(mod["orders"][:mod["song_length"]])
        self.assertEqual(used, set(range(mod["pattern_count"])), "a pattern is never played")
        for s in mod["samples"]:
            with self.subTest(sample=s["name"]):
                self.assertEqual(s["finetune"], 0)
                self.assertLessEqual(s["volume"], 64)
                if s["loop_length"] > 2:
                    self.assertGreater(s["loop_length"], 4, "libmikmod does not loop 2 words")
                    self.assertLessEqual(s["loop_start"] + s["loop_length"], s["length"])
                else:
                    self.assertEqual((s["loop_start"], s["loop_length"]), (0, 2))
        sample_bytes = sum(s["length"] for s in mod["samples"])
        self.assertEqual(len(data), 1084 + 1024 * mod["pattern_count"] + sample_bytes)
        for position, row, ch, c in notes(mod):
            self.assertIn(c["period"], AMIGA_PERIODS, f"order {position} row {row} channel {ch}")
            self.assertGreater(mod["samples"][c["sample"] - 1]["length"], 0,
                               f"order {position} row {row} channel {ch} plays an empty sample")
        return mod


# ------------------------------------------------------------- the tune

class TuneTest(LayoutChecks, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.data = COMMITTED.read_bytes()
        cls.mod = read_mod(cls.data)

    def test_committed_file_is_what_the_tool_makes(self):
        with tempfile.TemporaryDirectory() as scratch:
            make_module.build(pathlib.Path(scratch))
            fresh = (pathlib.Path(scratch) / make_module.OUT_NAME).read_bytes()
        self.assertTrue(fresh == self.data, "assets/looja.mod is stale: run tools/make_module.py")

    def test_layout(self):
        self.check_layout(self.data)
        self.assertTrue(self.mod["title"])
        for s in self.mod["samples"]:
            if s["length"]:
                self.assertTrue(s["name"], "every sound is named")

    def test_song_ends_by_itself_within_60_to_180_seconds(self):
        self.assertTrue(60 <= song_seconds(self.mod) <= 180, song_seconds(self.mod))

    def test_harmony_stays_in_a_major(self):
        """Pads name the chord; the bass plays its root or fifth; lead notes
        struck on beats 1 and 3 are chord tones; nothing leaves the key."""
        pitched = {make_module.BASS, make_module.LEAD, make_module.PAD_MAJOR, make_module.PAD_MINOR}
        period_class = {p: i % 12 for i, p in enumerate(modfile.PERIODS)}
        pads = (make_module.PAD_MAJOR, make_module.PAD_MINOR)
        root = chord = None
        # A chord struck on a row holds for the bass and lead of that row too.
        in_order = sorted(notes(self.mod), key=lambda n: (n[0], n[1], n[3]["sample"] not in pads))
        for position, row, ch, c in in_order:
            where = f"order {position} row {row} channel {ch}"
            if c["sample"] not in pitched:
                continue
            pc = period_class[c["period"]]
            self.assertIn(pc, A_MAJOR, where)
            if c["sample"] in pads:
                third = 3 if c["sample"] == make_module.PAD_MINOR else 4
                root, chord = pc, {pc, (pc + third) % 12, (pc + 7) % 12}
                self.assertLessEqual(chord, A_MAJOR, f"{where}: chord leaves the key")
            elif c["sample"] == make_module.BASS:
                self.assertIn(pc, (root, (root + 7) % 12), where)
            elif row % 8 == 0:
                self.assertIn(pc, chord, f"{where}: lead off the chord on a strong beat")

    def test_song_opens_and_closes_on_the_tonic(self):
        """The player restarts the song when it ends, so the last chord and
        the first have to agree."""
        pads = [(p, c) for p, r, ch, c in notes(self.mod)
                if c["sample"] in (make_module.PAD_MAJOR, make_module.PAD_MINOR)]
        tonic = modfile.PERIODS.index(pads[0][1]["period"]) % 12
        self.assertEqual(tonic, 9)  # A
        self.assertEqual(pads[-1][1]["period"], pads[0][1]["period"])
        self.assertEqual(pads[-1][1]["sample"], make_module.PAD_MAJOR)


class TunePlayersTest(unittest.TestCase):
    """The tune as real players see it."""

    def test_openmpt123_loads_it(self):
        if not shutil.which("openmpt123"):
            self.skipTest("openmpt123 is not installed (apt-get install openmpt123)")
        run = subprocess.run(["openmpt123", "--info", str(COMMITTED)], capture_output=True, text=True, timeout=60)
        out = run.stdout + run.stderr
        self.assertIn("ProTracker MOD (M.K.)", out)
        self.assertNotIn("error", out.lower())
        self.assertNotIn("warning", out.lower())
        self.assertRegex(out, r"Channels\.+: 4\b")
        minutes, seconds = out.split("Duration...: ")[1].split()[0].split(":")
        self.assertTrue(60 <= int(minutes) * 60 + float(seconds) <= 180, out)

    def test_xmp_loads_it(self):
        if not shutil.which("xmp"):
            self.skipTest("xmp is not installed (apt-get install xmp)")
        run = subprocess.run(["xmp", "--load-only", str(COMMITTED)], capture_output=True, text=True, timeout=60)
        out = run.stdout + run.stderr
        self.assertEqual(run.returncode, 0, out)
        self.assertIn("Protracker M.K.", out)
        self.assertIn(f"Module length: {read_mod(COMMITTED.read_bytes())['song_length']} patterns", out)
        self.assertNotIn("xmp:", out)  # how xmp prefixes its complaints


# The intro's own way of loading and playing, on the silent driver.
MIKMOD_PROBE = r"""
#include <mikmod.h>
#include <stdio.h>
int main(int argc, char **argv) {
    (void)argc;
    MikMod_RegisterDriver(&drv_nos);
    MikMod_RegisterAllLoaders();
    if (MikMod_Init("")) return 2;
    MODULE *m = Player_Load(argv[1], 4, 0);
    if (!m) { printf("error %s\n", MikMod_strerror(MikMod_errno)); return 3; }
    Player_Start(m);
    unsigned long updates = 0;
    while (Player_Active() && updates++ < 10000000UL) MikMod_Update();
    printf("%u %u %u %lu %d\n", m->numchn, m->numpos, m->numpat, (unsigned long)m->sngtime, Player_Active());
    Player_Stop();
    Player_Free(m);
    MikMod_Exit();
    return 0;
}
"""


def mikmod_probe(directory: pathlib.Path) -> pathlib.Path:
    source = directory / "probe.c"
    source.write_text(MIKMOD_PROBE)
    binary = directory / "probe"
    subprocess.run(["cc", "-o", str(binary), str(source), "-lmikmod"], check=True, capture_output=True, timeout=120)
    return binary


def mikmod_play(probe: pathlib.Path, module: pathlib.Path):
    """(channels, positions, patterns, song seconds) as libmikmod reports them."""
    run = subprocess.run([str(probe), str(module)], capture_output=True, text=True, timeout=120)
    if run.returncode:
        raise AssertionError(f"libmikmod: {run.stdout}{run.stderr}")
    channels, positions, patterns, time, still_active = map(int, run.stdout.split())
    if still_active:
        raise AssertionError("libmikmod never reached the end of the song")
    return channels, positions, patterns, time / 1024


class MikModTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not (shutil.which("cc") and pathlib.Path("/usr/include/mikmod.h").exists()):
            raise unittest.SkipTest("needs a C compiler and libmikmod-dev")
        cls.scratch = tempfile.TemporaryDirectory()
        cls.dir = pathlib.Path(cls.scratch.name)
        cls.probe = mikmod_probe(cls.dir)

    @classmethod
    def tearDownClass(cls):
        cls.scratch.cleanup()

    def test_tune_plays_to_its_end(self):
        channels, positions, patterns, seconds = mikmod_play(self.probe, COMMITTED)
        mod = read_mod(COMMITTED.read_bytes())
        self.assertEqual((channels, positions, patterns), (4, mod["song_length"], mod["pattern_count"]))
        # libmikmod's clock runs one tick past the last row.
        self.assertAlmostEqual(seconds, song_seconds(mod), delta=0.05)

    def test_steady_module_lasts_as_asked(self):
        for length, asked in STEADY_LENGTHS:
            with self.subTest(length=length):
                out = self.dir / f"steady{'_'.join(length)}.mod"
                make_steady_module.main([str(out), *length])
                _, _, _, seconds = mikmod_play(self.probe, out)
                self.assertAlmostEqual(seconds, asked, delta=0.05)

    def test_large_steady_module_is_the_same_song_with_one_long_16_bit_sample(self):
        for length, asked in (STEADY_LENGTHS[1], STEADY_LENGTHS[-1]):
            with self.subTest(length=length):
                out = self.dir / f"large{'_'.join(length)}.s3m"
                make_steady_module.main([str(out), *length, "--sample-mib", "3"])
                data = out.read_bytes()
                self.assertEqual(data[44:48], b"SCRM")
                instrument = 16 * int.from_bytes(data[96 + data[32]:98 + data[32]], "little")
                self.assertEqual(data[instrument + 76:instrument + 80], b"SCRS")
                frames = int.from_bytes(data[instrument + 16:instrument + 20], "little")
                loop_end = int.from_bytes(data[instrument + 24:instrument + 28], "little")
                self.assertEqual((frames, loop_end, data[instrument + 31]), (3 << 19, 3 << 19, 1 | 4),
                                 "3 MiB of 16-bit frames, looped whole")
                self.assertGreater(len(data), 3 << 20)
                _, _, _, seconds = mikmod_play(self.probe, out)
                self.assertAlmostEqual(seconds, asked, delta=0.05)


# ------------------------------------------------- the steady test module

# The maker's arguments and the song's length in seconds: lengths that fit one
# pattern, end exactly on a pattern boundary, and span several patterns, in
# 0.1 s rows and in the 0.12 s rows of the C++ tests' modules, one row the
# shortest of those.
STEADY_LENGTHS = [
    *((["--seconds", str(seconds)], seconds) for seconds in (0.5, 4.0, 6.4, 6.5, 20.0)),
    *((["--rows", str(rows)], rows * 0.12) for rows in (1, 10, 64, 65)),
]


class SteadyModuleTest(LayoutChecks, unittest.TestCase):
    def test_tone_starts_at_once_and_runs_to_the_end(self):
        for length, asked in STEADY_LENGTHS:
            with self.subTest(length=length):
                with tempfile.TemporaryDirectory() as scratch:
                    out = pathlib.Path(scratch) / "steady.mod"
                    make_steady_module.main([str(out), *length])
                    mod = self.check_layout(out.read_bytes())
                self.assertAlmostEqual(song_seconds(mod), asked, places=6)
                struck = [(p, r, ch) for p, r, ch, c in notes(mod)]
                self.assertEqual(struck, [(0, 0, 0), (0, 0, 1)], "one note each side, on the first row")
                tone = mod["samples"][0]
                self.assertEqual(tone["loop_length"], tone["length"])
                self.assertEqual(tone["volume"], 64)
                volume_effects = [c for rows in mod["patterns"] for cells in rows for c in cells
                                  if c["effect"] in (0x5, 0x6, 0xA, 0xC) or (c["effect"] == 0xE and c["param"] >> 4 == 0xC)]
                self.assertEqual(volume_effects, [], "nothing may quieten the tone")

    def test_refuses_lengths_it_cannot_hold(self):
        for asked in (0.1, 900.0):
            with self.subTest(seconds=asked), self.assertRaises(ValueError):
                make_steady_module.steady_module(asked)
        for rows in (0, 64 * 128 + 1):
            with self.subTest(rows=rows), self.assertRaises(ValueError):
                make_steady_module.tone_module(rows)


# ------------------------------------------------------------ the writer

class WriterTest(unittest.TestCase):
    def test_cell_packing(self):
        # Sample 31 splits across two nibbles; C-1 is period 856 = 0x358.
        cell = modfile.Cell(modfile.note_index("C-1"), 31, modfile.SET_VOLUME, 0x40)
        self.assertEqual(cell.encode(), bytes((0x13, 0x58, 0xFC, 0x40)))
        self.assertEqual(modfile.Cell().encode(), bytes(4))

    def test_refuses_what_players_disagree_about(self):
        def module(**change):
            parts = {"title": "t", "samples": [modfile.Sample("s", bytes(64))],
                     "patterns": [modfile.empty_pattern()], "orders": [0]}
            parts.update(change)
            return modfile.Module(**parts)

        cases = {
            "odd sample length": module(samples=[modfile.Sample("s", bytes(63))]),
            "loop of 2 words": module(samples=[modfile.Sample("s", bytes(64), loop_start=0, loop_length=4)]),
            "loop past the end": module(samples=[modfile.Sample("s", bytes(64), loop_start=32, loop_length=34)]),
            "loop start without loop": module(samples=[modfile.Sample("s", bytes(64), loop_start=2)]),
            "volume over 64": module(samples=[modfile.Sample("s", bytes(64), volume=65)]),
            "long sample name": module(samples=[modfile.Sample("x" * 23, bytes(64))]),
            "unplayed last pattern": module(patterns=[modfile.empty_pattern()] * 2),
            "order past the patterns": module(orders=[1]),
            "empty order list": module(orders=[]),
            "empty sample slot played": module(patterns=[[[modfile.Cell(0, 2)] * 4] * 64]),
        }
        for name, m in cases.items():
            with self.subTest(name), self.assertRaises(ValueError):
                modfile.encode(m)

    def test_sine_table_is_correctly_rounded(self):
        """The table is built from integers; it must still be the real sine."""
        import math
        worst = max(abs(make_module.SINE[i] - make_module.SINE_ONE * math.sin(2 * math.pi * i / make_module.TABLE))
                    for i in range(0, make_module.TABLE, 7))
        self.assertLess(worst, 0.5 + 1e-6)


if __name__ == "__main__":
    unittest.main()
