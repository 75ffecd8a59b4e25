"""Tests for the module writer, the intro's tune and the steady test module.

The files are read back with a reader written here from the format's
layout, not with modfile.py, so a mistake in the writer cannot hide behind
the same mistake in the check. Where xmp, openmpt123 or libmikmod's headers
are installed, the tune is also loaded by those players.

    python3 tools/tests/test_module.py
"""

import math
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
B_MAJOR = {11, 1, 3, 4, 6, 8, 10}
# Each pad's chord: its tones in semitones above the note it is played at.
PAD_TONES = {make_module.PAD_MAJOR: (0, 4, 7), make_module.PAD_MINOR: (0, 3, 7),
             make_module.PAD_SUS4: (0, 5, 7), make_module.PAD_SEVENTH: (0, 4, 7, 10)}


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


def sounding(mod: dict):
    """notes(), each with the sample it sounds: a note without a sample
    number (a slide into it) goes on with the channel's last one."""
    last = [0] * 4
    for position, r, ch, c in notes(mod):
        last[ch] = c["sample"] or last[ch]
        yield position, r, ch, dict(c, sample=last[ch])


def row_seconds(mod: dict) -> float:
    """How long a row lasts; the tune keeps one speed and tempo throughout."""
    first = mod["patterns"][mod["orders"][0]][0]
    speed = next(c["param"] for c in first if c["effect"] == 0xF and c["param"] < 32)
    tempo = next(c["param"] for c in first if c["effect"] == 0xF and c["param"] >= 32)
    return speed * 2.5 / tempo


def sample_values(data: bytes, mod: dict, number: int) -> list:
    """A sample's signed 8-bit values."""
    offset = 1084 + 1024 * mod["pattern_count"] + sum(s["length"] for s in mod["samples"][:number - 1])
    raw = data[offset: offset + mod["samples"][number - 1]["length"]]
    return [b - 256 if b > 127 else b for b in raw]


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
        for position, row, ch, c in sounding(mod):
            self.assertIn(c["period"], AMIGA_PERIODS, f"order {position} row {row} channel {ch}")
            self.assertGreater(c["sample"], 0, f"order {position} row {row} channel {ch} slides from no note")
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

    def test_song_ends_by_itself_within_120_to_180_seconds(self):
        self.assertTrue(120 <= song_seconds(self.mod) <= 180, song_seconds(self.mod))

    def test_harmony_follows_each_sections_key(self):
        """Pads name the chord; the bass plays its root or fifth; lead notes
        struck on beats 1 and 3 are chord tones, and so is every note of the
        arpeggio; nothing leaves the key that its row is heard in."""
        leads = set(make_module.LEADS)
        pitched = {make_module.BASS, make_module.PLUCK, *PAD_TONES} | leads
        period_class = {p: i % 12 for i, p in enumerate(modfile.PERIODS)}
        keys = make_module.compose().keys
        root = chord = None
        checked = 0
        # A chord struck on a row holds for the bass and lead of that row too.
        in_order = sorted(sounding(self.mod), key=lambda n: (n[0], n[1], n[3]["sample"] not in PAD_TONES))
        for position, row, ch, c in in_order:
            where = f"order {position} row {row} channel {ch}"
            if c["sample"] not in pitched:
                continue
            pc = period_class[c["period"]]
            scale = keys[64 * position + row]
            self.assertIn(pc, scale, where)
            if c["sample"] in PAD_TONES:
                root, chord = pc, {(pc + t) % 12 for t in PAD_TONES[c["sample"]]}
                self.assertLessEqual(chord, scale, f"{where}: chord leaves the key")
            elif c["sample"] == make_module.BASS:
                self.assertIn(pc, (root, (root + 7) % 12), where)
            elif c["sample"] == make_module.PLUCK:
                self.assertIn(pc, chord, f"{where}: arpeggio off the chord")
            elif row % 8 == 0:
                self.assertIn(pc, chord, f"{where}: lead off the chord on a strong beat")
            checked += 1
        self.assertGreater(checked, 1000)

    def test_the_last_choruses_are_lifted_a_tone(self):
        """Both last choruses are heard in B major, their chords those of
        the first chorus a tone up; the rest of the song is in A major, but
        for the build's last half bar, the new key's dominant."""
        keys = make_module.compose().keys
        lifted = set(range(16 * make_module.LIFT_1[0], 16 * (make_module.LIFT_2[0] + make_module.LIFT_2[1])))
        build_end = 16 * (make_module.BUILD_1[0] + make_module.BUILD_1[1])
        lifted |= set(range(build_end - 8, build_end))
        for row, scale in enumerate(keys):
            self.assertEqual(scale, B_MAJOR if row in lifted else A_MAJOR, f"row {row}")

        def roots(first_bar):
            """The root of the first chord struck in each bar of a chorus."""
            found = []
            for bar in range(first_bar, first_bar + 8):
                cells = [self.mod["patterns"][bar // 4][16 * (bar % 4) + s][make_module.PAD_CH] for s in range(16)]
                pad = next(c for c in cells if c["sample"] in PAD_TONES)
                found.append(modfile.PERIODS.index(pad["period"]) % 12)
            return found

        first = roots(make_module.THEME_1[0])
        for chorus in (make_module.LIFT_1, make_module.LIFT_2):
            self.assertEqual(roots(chorus[0]), [(r + 2) % 12 for r in first], chorus)

    def test_song_opens_on_the_tonic_and_ends_on_its_dominant(self):
        """The player starts the song again the moment it ends, so its end
        is a turnaround: the dominant held suspended (E sus4), then its
        seventh (E7), which the first chord, A major, resolves."""
        pads = [c for p, r, ch, c in notes(self.mod) if c["sample"] in PAD_TONES]
        chords = [(modfile.PERIODS.index(c["period"]) % 12, c["sample"]) for c in (pads[0], pads[-2], pads[-1])]
        self.assertEqual(chords, [(9, make_module.PAD_MAJOR), (4, make_module.PAD_SUS4),
                                  (4, make_module.PAD_SEVENTH)])

    def test_the_drums_breathe_and_the_hats_run_on(self):
        """The bridge and the last choruses each hold a half-time bar (a
        full snare on the third beat alone) and ghost snares; the hats go
        on under the kick and the snare on the chord channel, where the
        pluck rests: in the 28 bars it plays, two or three times a bar."""
        snare, hat = make_module.SNARE, make_module.HAT

        def bars(section):
            for bar in range(section[0], section[0] + section[1]):
                yield [self.mod["patterns"][bar // 4][16 * (bar % 4) + s] for s in range(16)]

        def volume(c):
            return c["param"] if c["effect"] == 0xC else self.mod["samples"][c["sample"] - 1]["volume"]

        for section in (make_module.BRIDGE_1, make_module.LIFT_1, make_module.LIFT_2):
            with self.subTest(section=section):
                half_time = ghosts = 0
                for rows in bars(section):
                    full = [s for s, cells in enumerate(rows)
                            if cells[make_module.DRUMS]["sample"] == snare and volume(cells[make_module.DRUMS]) > 30]
                    half_time += full == [8]
                    ghosts += sum(cells[make_module.DRUMS]["sample"] == snare
                                  and volume(cells[make_module.DRUMS]) <= 24 for cells in rows)
                self.assertGreaterEqual(half_time, 1)
                self.assertGreaterEqual(ghosts, 4)
        under = sum(cells[make_module.DRUMS]["sample"] in (make_module.KICK, snare)
                    and cells[make_module.PAD_CH]["sample"] == hat
                    for rows in self.mod["patterns"] for cells in rows)
        self.assertGreater(under, 56)

    def test_the_build_changes_chord_twice_a_bar(self):
        for rows in (self.mod["patterns"][bar // 4][16 * (bar % 4): 16 * (bar % 4) + 16]
                     for bar in range(make_module.BUILD_1[0], make_module.BUILD_1[0] + make_module.BUILD_1[1])):
            struck = [s for s, cells in enumerate(rows) if cells[make_module.PAD_CH]["sample"] in PAD_TONES]
            self.assertEqual(struck, [0, 8])

    def test_the_start_comes_in_at_once_on_every_channel(self):
        """A restart must not be heard as a gap: the first row strikes a note
        on all four channels."""
        first = self.mod["patterns"][self.mod["orders"][0]][0]
        self.assertTrue(all(c["period"] and c["sample"] for c in first), first)

    def test_no_bar_is_an_earlier_one_again(self):
        """Each return of a section is written anew: no bar repeats an
        earlier bar on all four channels, hats' volumes aside."""
        bars = []
        for position in range(self.mod["song_length"]):
            rows = self.mod["patterns"][self.mod["orders"][position]]
            for b in range(4):
                bar = tuple(tuple((c["sample"], c["period"], c["effect"], c["param"])
                                  if ch != make_module.DRUMS or c["sample"] != make_module.HAT else (c["sample"],)
                                  for ch, c in enumerate(cells))
                            for cells in rows[16 * b: 16 * b + 16])
                bars.append(bar)
        repeats = [i for i, bar in enumerate(bars) if bar in bars[:i]]
        self.assertEqual(repeats, [])

    def test_every_crash_rings(self):
        """The next note on a channel cuts what it plays, so every crash has
        its channel to itself for over a second and a half."""
        crashes = (make_module.CRASH, make_module.KICK_CRASH)
        timeline = [(p * 64 + r, ch, c) for p, r, ch, c in notes(self.mod)]
        struck = [(row, ch) for row, ch, c in timeline if c["sample"] in crashes]
        self.assertGreaterEqual(len(struck), 3)
        end = 64 * self.mod["song_length"]
        for row, ch in struck:
            following = [r for r, c2, _ in timeline if c2 == ch and r > row] + [end]
            self.assertGreater((min(following) - row) * row_seconds(self.mod), 1.5, f"row {row} channel {ch}")

    def test_cymbals_and_snare_play_where_their_samples_keep_the_air(self):
        """Played at A-3 or higher their samples run at 27.9 kHz or more,
        room for sound up to 14 kHz; the cymbals put most of their power
        above 8 kHz there."""
        air = {make_module.SNARE, make_module.HAT, make_module.OPEN_HAT, make_module.CRASH}
        for p, r, ch, c in notes(self.mod):
            if c["sample"] in air:
                self.assertLessEqual(c["period"], modfile.PERIODS[modfile.note_index("A-3")], f"order {p} row {r}")
        for number in (make_module.HAT, make_module.OPEN_HAT, make_module.CRASH):
            with self.subTest(sample=number):
                values = sample_values(self.data, self.mod, number)
                # The difference of neighbours at 31.4 kHz passes 8 kHz and
                # up at 3 dB or more; below it the energy is mostly under.
                differences = sum((a - b) ** 2 for a, b in zip(values, values[1:]))
                self.assertGreater(differences, 2.0 * sum(v * v for v in values))

    def test_pads_hold_a_steady_level(self):
        """The chords' loops vary by under 2 dB in any 50 ms, at the lowest
        and highest notes the pads play: no tremolo."""
        for number in PAD_TONES:
            periods = {c["period"] for p, r, ch, c in notes(self.mod) if c["sample"] == number}
            sample = self.mod["samples"][number - 1]
            values = sample_values(self.data, self.mod, number)
            loop = values[sample["loop_start"]: sample["loop_start"] + sample["loop_length"]]
            for period in (min(periods), max(periods)):
                with self.subTest(sample=number, period=period):
                    window = int(0.05 * modfile.PAL_RATE_NUMERATOR / period)
                    power = [v * v for v in loop + loop[:window]]
                    total = sum(power[:window])
                    lowest = highest = total
                    for i in range(len(loop)):
                        total += power[i + window] - power[i]
                        lowest, highest = min(lowest, total), max(highest, total)
                    self.assertLess(10 * math.log10(highest / lowest), 2.0)

    def test_the_leads_width_sweeps_slowly_on_every_note(self):
        """The pulse width sweeps once a loop, so at every note the lead
        plays (slides included) its loop comes round 2 to 3.5 times a
        second."""
        leads = set(make_module.LEADS)
        played = 0
        for p, r, ch, c in sounding(self.mod):
            if c["sample"] in leads:
                loop = self.mod["samples"][c["sample"] - 1]["loop_length"]
                sweeps = modfile.PAL_RATE_NUMERATOR / c["period"] / loop
                self.assertTrue(2.0 <= sweeps <= 3.5, f"order {p} row {r} channel {ch}: {sweeps:.2f} Hz")
                played += 1
        self.assertGreater(played, 300)

    def test_the_bass_is_round_and_still_names_its_pitch(self):
        """The bass's sustain is carried by its fundamental: its second to
        fourth harmonics lie 6 dB under it or more, not the buzz of a saw's
        -6, -10 and -12; yet within 24 dB of it, so that speakers too small
        for a 55 Hz fundamental still hear the note in its overtones."""
        sample = self.mod["samples"][make_module.BASS - 1]
        loop = sample_values(self.data, self.mod, make_module.BASS)[sample["loop_start"]:]
        self.assertEqual(len(loop), make_module.BASS_CYCLE, "the loop is one cycle")

        def level(k):
            re = sum(v * math.cos(2 * math.pi * k * n / len(loop)) for n, v in enumerate(loop))
            im = sum(v * math.sin(2 * math.pi * k * n / len(loop)) for n, v in enumerate(loop))
            return math.hypot(re, im)

        for k in (2, 3, 4):
            with self.subTest(harmonic=k):
                under = 20 * math.log10(level(1) / level(k))
                self.assertTrue(6 <= under <= 24, f"{under:.1f} dB under the fundamental")

    def test_lead_and_hats_are_on_opposite_sides(self):
        """libmikmod pans a MOD's channels left, right, right, left: the
        hats play on the right only, the melody's channel is on the left."""
        for p, r, ch, c in notes(self.mod):
            if c["sample"] in (make_module.HAT, make_module.OPEN_HAT):
                self.assertIn(ch, (1, 2), f"order {p} row {r}")
        self.assertIn(make_module.LEAD_CH, (0, 3))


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
        self.assertTrue(120 <= int(minutes) * 60 + float(seconds) <= 180, out)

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
