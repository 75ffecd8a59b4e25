"""Makes assets/looja.mod, the intro's title tune, from nothing but this file.

Every sample is synthesised here: a plucked saw bass, a pulse-width-swept
lead, two slowly beating chord pads (major and minor) and drums built from
seeded noise and falling sine sweeps. The composition below is an original
piece in A major, about a minute and a half long: intro, theme A, its
variation, a bridge B, both themes again, and an ending that resolves on the
tonic and fades out, so that the intro's player, which reloads the module
whenever it stops, goes from the last bar back to the first without a seam.

Determinism: no libm function decides an output byte. Sines come from a
table built with integer arithmetic; everything else is IEEE +, -, *, /
(correctly rounded, so the same on every machine) and a seeded xorshift32
for noise.

    python3 tools/make_module.py [out_dir]     (default: the assets/ folder)
"""

import pathlib
import sys
from typing import List, Optional, Sequence, Tuple

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import modfile  # noqa: E402
from modfile import Sample  # noqa: E402

OUT_NAME = "looja.mod"
TITLE = "sumbria - zolt"

# ---------------------------------------------------------------- sine table

# One turn of the table divides evenly by every cycle and loop length used
# below (32, 128, 4096, 10240 samples), so every partial lands on an entry.
TABLE = 20480
SINE_ONE = 32767


def _arctan_inverse(x: int, one: int) -> int:
    """arctan(1/x) in fixed point with `one` as 1.0."""
    total = term = one // x
    k, sign = 1, -1
    while term:
        term //= x * x
        total += sign * (term // (2 * k + 1))
        sign, k = -sign, k + 1
    return total


def _fixed_sin(x: int, one: int) -> int:
    """Taylor series of sin(x) for 0 <= x <= pi/2, fixed point."""
    total = term = x
    x2 = x * x // one
    n = 1
    while term:
        term = -term * x2 // (one * (n + 1) * (n + 2))
        total += term
        n += 2
    return total


def _sine_table() -> List[int]:
    one = 1 << 96
    pi = 4 * (4 * _arctan_inverse(5, one) - _arctan_inverse(239, one))
    quarter = TABLE // 4
    first = [(_fixed_sin(2 * pi * i // TABLE, one) * SINE_ONE + one // 2) // one for i in range(quarter + 1)]
    half = first + first[-2:0:-1]
    return half + [-v for v in half]


SINE = _sine_table()


def sine(index: int) -> float:
    """sin(2 pi index / TABLE) in -1..1."""
    return SINE[index % TABLE] / SINE_ONE


def cosine(index: int) -> float:
    return sine(index + TABLE // 4)


# ----------------------------------------------------------------- helpers


class XorShift32:
    """The noise source: same numbers everywhere, unlike the random module."""

    def __init__(self, seed: int) -> None:
        self.state = seed & 0xFFFFFFFF or 1

    def next(self) -> float:
        """Uniform in -1..1."""
        x = self.state
        x ^= (x << 13) & 0xFFFFFFFF
        x ^= x >> 17
        x ^= (x << 5) & 0xFFFFFFFF
        self.state = x
        return (x >> 16) / 32768.0 - 1.0


def quantise(values: Sequence[float], peak: int = 124) -> List[int]:
    """Scale so the loudest value is `peak` and round to signed 8 bits.

    Every sample is stored near full scale for the best signal to noise; the
    sample volumes in the headers set the balance of the mix.
    """
    top = max(abs(v) for v in values)
    scale = peak / top
    return [max(-128, min(127, round(v * scale))) for v in values]


def decay_factor(samples: float) -> float:
    """Per-sample multiplier that falls to about 1/e over `samples` samples.

    1 - 1/n is close enough to exp(-1/n) for an envelope and needs no libm.
    """
    return 1.0 - 1.0 / samples


def fade_tail(values: List[float], length: int) -> List[float]:
    """Ramp the last `length` values to zero so a one-shot ends without a click."""
    n = len(values)
    for i in range(length):
        values[n - length + i] *= (length - i) / length
    return values


def one_shot(name: str, values: List[float]) -> Sample:
    data = quantise(values)
    if len(data) % 2:
        data.append(0)
    # The first word of a one-shot is silence, as Amiga players expect.
    data[0] = data[1] = 0
    return Sample(name, modfile.to_bytes(data))


# ------------------------------------------------------------------ drums

# All drums play at C-3, so they are designed at that note's rate.
DRUM_NOTE = modfile.note_index("C-3")
DRUM_RATE = modfile.playback_rate(DRUM_NOTE)


def sweep_tone(length: int, start_hz: float, end_hz: float, drop: float, fall: float) -> List[float]:
    """A sine falling from start_hz towards end_hz (time constant `drop`
    samples) under an amplitude decay with time constant `fall` samples."""
    out = []
    phase = 0.0
    bend = 1.0
    amp = 1.0
    bend_step = decay_factor(drop)
    amp_step = decay_factor(fall)
    for _ in range(length):
        hz = end_hz + (start_hz - end_hz) * bend
        phase += hz / DRUM_RATE
        phase -= int(phase)
        out.append(sine(int(phase * TABLE)) * amp)
        bend *= bend_step
        amp *= amp_step
    return out


def noise(length: int, seed: int, fall: float, highpass: bool, smooth: float = 0.0) -> List[float]:
    """Decaying noise; highpass takes the difference of neighbours (hiss for
    cymbals), smooth > 0 runs a one-pole low-pass (body for the snare)."""
    rng = XorShift32(seed)
    out = []
    prev = 0.0
    low = 0.0
    amp = 1.0
    step = decay_factor(fall)
    for _ in range(length):
        x = rng.next()
        y = (x - prev) * 0.5 if highpass else x
        prev = x
        low = low * smooth + y * (1.0 - smooth)
        out.append(low * amp)
        amp *= step
    return out


def punch(values: List[float], drive: float) -> List[float]:
    """Soft saturation: fattens the kick without a hard clip."""
    return [drive * v / (1.0 + (drive - 1.0) * abs(v)) for v in values]


def kick_values() -> List[float]:
    n = 4600
    body = sweep_tone(n, 165.0, 46.0, 0.028 * DRUM_RATE, 0.10 * DRUM_RATE)
    click = noise(n, 0x1D2C3B4A, 0.002 * DRUM_RATE, highpass=False)
    return fade_tail(punch([b + 0.35 * c for b, c in zip(body, click)], 1.8), 600)


def snare_values() -> List[float]:
    n = 3600
    tone = sweep_tone(n, 240.0, 175.0, 0.015 * DRUM_RATE, 0.045 * DRUM_RATE)
    rattle = noise(n, 0x5EED5A4E, 0.065 * DRUM_RATE, highpass=False, smooth=0.35)
    return fade_tail([0.7 * t + 1.0 * r for t, r in zip(tone, rattle)], 500)


def hat_values(length: int, fall_seconds: float, seed: int) -> List[float]:
    return fade_tail(noise(length, seed, fall_seconds * DRUM_RATE, highpass=True), length // 6)


def crash_values() -> List[float]:
    return hat_values(22000, 0.42, 0x00C4A5E1)


def kick_crash_values() -> List[float]:
    """Kick and crash in one sample: the drums have a single channel, and the
    downbeat of a new section wants both."""
    kick = kick_values()
    crash = crash_values()
    return [c * 0.55 + (kick[i] if i < len(kick) else 0.0) for i, c in enumerate(crash)]


# ------------------------------------------------------------ pitched sounds

# Cycle lengths fix each instrument's octave: with 32 samples per cycle the
# note C-1 sounds C3, with 128 samples C-1 sounds C1.
LEAD_CYCLE = 32
BASS_CYCLE = 128
LEAD_LOWEST_MIDI = 48  # C-1 on the lead and the pads
BASS_LOWEST_MIDI = 24  # C-1 on the bass


def lead_sample() -> Sample:
    """A band-limited pulse whose width sweeps 50% -> 12% -> 50% across a
    64-cycle loop: the moving timbre keeps long notes alive.

    Pulse of width w, rising edge at the cycle start:
    sum over k of sin(pi k w) / k * cos(2 pi k (t - w / 2)).
    With w = j / 1024 every angle is a whole table index.
    """
    cycles = 64
    values = []
    for c in range(cycles):
        tri = c if c <= cycles // 2 else cycles - c
        j = 512 - (392 * tri) // (cycles // 2)
        for n in range(LEAD_CYCLE):
            v = 0.0
            for k in range(1, LEAD_CYCLE // 2):
                weight = sine(k * j * TABLE // 2048) / k * (24 - k) / 23
                v += weight * cosine(k * n * (TABLE // LEAD_CYCLE) - k * j * TABLE // 2048)
            values.append(v)
    data = quantise(values)
    return Sample("sumbria lead", modfile.to_bytes(data), loop_start=0, loop_length=len(data))


def bass_sample() -> Sample:
    """A saw bass with a closing low-pass: 12 bright cycles that darken and
    fall to 70% level, then one dark cycle looped as the sustain."""
    pluck_cycles = 12
    values = []
    cutoff = 22.0
    for c in range(pluck_cycles + 1):
        level = 1.0 - 0.3 * c / pluck_cycles
        for n in range(BASS_CYCLE):
            v = 0.0
            for k in range(1, 41):
                ratio = k / cutoff
                weight = 1.0 / k / (1.0 + ratio * ratio)
                if k == 1:
                    weight *= 1.6  # a heavier fundamental for the low notes
                v += weight * sine(k * n * (TABLE // BASS_CYCLE))
            values.append(v * level)
        cutoff *= 0.86
    data = quantise(values)
    loop_start = pluck_cycles * BASS_CYCLE
    return Sample("zolt bass", modfile.to_bytes(data), loop_start=loop_start, loop_length=BASS_CYCLE)


def pad_sample(name: str, tones: Sequence[Tuple[int, float]], root_cycles: int, detune: int) -> Sample:
    """A chord pad as one loop holding `root_cycles` cycles of the root, 32
    samples each, so the pad is pitched like the lead.

    `tones` gives every chord tone as (cycles per loop, level); whole numbers
    of cycles make the loop repeat exactly. Each tone sounds twice, the
    second `detune` cycles per loop higher, so the pair beats slowly, in
    step with the loop. A short rise in front of the loop softens the attack.
    """
    loop = root_cycles * LEAD_CYCLE
    step = TABLE // loop
    attack = 1024
    partials = []
    for cycles, level in tones:
        for shift in (0, detune):
            for h, h_level in ((1, 1.0), (2, 0.45), (3, 0.2)):
                partials.append(((cycles + shift) * h * step, level * h_level))
    values = []
    for n in range(attack + loop):
        v = 0.0
        for per_sample, level in partials:
            v += level * sine(per_sample * n)
        if n < attack:
            v *= n / attack
        values.append(v)
    data = quantise(values)
    return Sample(name, modfile.to_bytes(data), loop_start=attack, loop_length=loop)


def pad_major() -> Sample:
    # Root, third, fifth as 4:5:6, plus the octave: a just major triad.
    return pad_sample("bright chord", ((128, 1.0), (160, 0.8), (192, 0.8), (256, 0.5)), 128, 1)


def pad_minor() -> Sample:
    # 10:12:15 plus the octave: a just minor triad. Its loop is longer, so
    # it detunes by 2 cycles to beat about as fast as the major pad.
    return pad_sample("dark chord", ((320, 1.0), (384, 0.8), (480, 0.8), (640, 0.5)), 320, 2)


# ------------------------------------------------------------ sample slots

KICK, SNARE, HAT, OPEN_HAT, KICK_CRASH, BASS, PAD_MAJOR, PAD_MINOR, LEAD = range(1, 10)


# The mix: each sample's default volume (0..64), set once here.
VOLUMES = {KICK: 64, SNARE: 50, HAT: 30, OPEN_HAT: 28, KICK_CRASH: 64,
           BASS: 42, PAD_MAJOR: 32, PAD_MINOR: 32, LEAD: 44}


def make_samples() -> List[Sample]:
    samples = [
        one_shot("zolt kick", kick_values()),
        one_shot("zolt snare", snare_values()),
        one_shot("zolt hat", hat_values(1400, 0.028, 0x0000A7A7)),
        one_shot("zolt open hat", hat_values(5200, 0.14, 0x0B0E0A7E)),
        one_shot("zolt kick + crash", kick_crash_values()),
        bass_sample(),
        pad_major(),
        pad_minor(),
        lead_sample(),
    ]
    for number, sample in enumerate(samples, 1):
        sample.volume = VOLUMES[number]
    return samples


# ------------------------------------------------------------- the tune
#
# Written out in C major, where it is easiest to read, and played a minor
# third lower in A: that puts the melody in the lead's best octave and the
# tonic bass on A1. One bar = 16 rows (sixteenth notes), one pattern = 4 bars.

TRANSPOSE = -3
TEMPO = 136
SPEED = 6
STEPS = 16

PITCH_CLASSES = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}

# Chord roots are placed in fixed windows (after transposing) so the pad
# stays in the middle register and the bass under it.
PAD_ROOT_LOWEST = 50   # D3
BASS_ROOT_LOWEST = 33  # A1


def midi(name: str) -> int:
    """Written note -> sounding MIDI pitch (C4 = 60): 'E5' -> 73 after TRANSPOSE."""
    pc = PITCH_CLASSES[name[0]] + name[1:-1].count("#") - name[1:-1].count("b")
    return 12 * (int(name[-1]) + 1) + pc + TRANSPOSE


def chord(symbol: str) -> Tuple[int, bool]:
    """'Am' -> (sounding pitch class of the root, minor?)."""
    return (PITCH_CLASSES[symbol[0]] + TRANSPOSE) % 12, symbol.endswith("m")


def in_window(pitch_class: int, lowest: int) -> int:
    return lowest + (pitch_class - lowest) % 12


# Melodies: per bar 16 steps; a note name starts a note, "." holds it,
# "-" silences the lead.
INTRO_ARPEGGIO = [
    "G4 . C5 . E5 . G5 . C6 . G5 . E5 . C5 .",
    "A4 . C5 . E5 . A5 . C6 . A5 . E5 . C5 .",
    "A4 . C5 . F5 . A5 . C6 . A5 . F5 . C5 .",
    "G4 . B4 . D5 . G5 . B5 . G5 . D5 . B4 .",
]
THEME_A = [
    "E5 . . . E5 . G5 . . . E5 . D5 . C5 .",
    "D5 . . . . . B4 . . . D5 . G5 . . .",
    "E5 . . . C5 . E5 . . . A5 . G5 . E5 .",
    "F5 . . . C5 . F5 . . . A5 . G5 . . .",
    "E5 . . . E5 . G5 . . . E5 . D5 . C5 .",
    "D5 . . . . . B4 . . . D5 . G5 . F5 .",
    "A5 . . . F5 . . . G5 . D5 . B4 . D5 .",
    "C5 . . . . . . . . . . . - . . .",
]
THEME_A2 = THEME_A[:3] + [
    "F5 . . . A5 . C6 . . . A5 . G5 . F5 .",
    "E5 . . . G5 . C6 . . . G5 . E5 . G5 .",
    "B5 . . . . . G5 . . . D5 . G5 . F5 .",
    "A5 . . . F5 . . . G5 . . . B5 . . .",
    "C6 . . . . . . . . . . . - . . .",
]
BRIDGE = [
    "A5 . . . . . G5 . E5 . . . . . . .",
    "G5 . . . . . E5 . B4 . . . . . . .",
    "C5 . . . F5 . . . A5 . . . . . G5 .",
    "G5 . . . . . . . E5 . . . C5 . . .",
    "D5 . . . F5 . . . A5 . . . . . G5 .",
    "G5 . . . . . F5 . D5 . . . B4 . . .",
    "A4 . . . C5 . . . F5 . . . A5 . . .",
    "G5 . . . . . F5 . D5 . B4 . G4 . . .",
]
# The last two bars before the final C6, which ending() writes with its fade.
ENDING = [
    "A5 . . . G5 . F5 . C5 . . . F5 . . .",
    "D5 . . . G5 . . . B5 . . . . . . .",
]

# Drums, one channel: K kick, X kick + crash, S snare, s ghost snare,
# h hat, O open hat, "." nothing.
DRUM_SOUNDS = {
    "K": (KICK, None), "X": (KICK_CRASH, None), "S": (SNARE, None), "s": (SNARE, 24),
    "h": (HAT, None), "O": (OPEN_HAT, None),
}
BEAT = "K . h . S . h . K . K . S . h h"
BEAT_OPEN = "K . O . S . h . K . K . S . O h"
BEAT_BROKEN = "K . h . S . h K . h K . S . h s"
FILL = "K . h . S . h . S . s S S s S S"
HATS = "h . h . h . h . h . h . h . h ."

# Bass figures over a chord: R root, O octave, F fifth, "." hold, "-" stop.
BASS_DRIVE = "R . R . O . R . R . R . O . F ."
BASS_SYNCO = "R . . R . . R . R . . R . . O ."
BASS_LONG = "R . . . . . . . R . . . . . . ."

# Chords, one or two per bar.
VERSE_CHORDS = ["C", "Am", "F", "G"]
THEME_CHORDS = ["C", "G", "Am", "F", "C", "G", "F G", "C"]
BRIDGE_CHORDS = ["Am", "Em", "F", "C", "Dm", "G", "F", "G"]


def steps(line: str) -> List[str]:
    tokens = line.split()
    if len(tokens) != STEPS:
        raise ValueError(f"a bar needs {STEPS} steps: {line!r}")
    return tokens


def chords_of_bar(bar: str) -> List[Tuple[int, str]]:
    """'F G' -> [(0, 'F'), (8, 'G')]: the step each chord starts on."""
    names = bar.split()
    return [(i * STEPS // len(names), name) for i, name in enumerate(names)]


def chord_at(bar: str, step: int) -> str:
    return [name for start, name in chords_of_bar(bar) if start <= step][-1]


# ------------------------------------------------------------ pattern writing

DRUMS, BASS_CH, PAD_CH, LEAD_CH = range(4)


class PatternWriter:
    """Fills one 64-row pattern; refuses to put two effects in one cell."""

    def __init__(self) -> None:
        self.rows = modfile.empty_pattern()

    def note(self, row: int, channel: int, note: int, sample: int) -> None:
        cell = self.rows[row][channel]
        cell.note, cell.sample = note, sample

    def effect(self, row: int, channel: int, effect: int, param: int) -> None:
        cell = self.rows[row][channel]
        if (cell.effect, cell.param) != (0, 0):
            raise ValueError(f"row {row} channel {channel} already has an effect")
        cell.effect, cell.param = effect, param


def playable(midi_note: int, lowest_midi: int) -> int:
    """Sounding MIDI pitch -> note index on an instrument whose C-1 sounds lowest_midi."""
    index = midi_note - lowest_midi
    modfile.note_name(index)  # raises outside the three octaves
    return index


def vibrato_depth(note: int) -> int:
    """ProTracker vibrato moves the period by a fixed amount, so high notes
    (short periods) get less depth to keep the wobble near 20 cents."""
    p = modfile.period(note)
    return 1 if p < 200 else 2 if p < 300 else 3


def write_melody(w: PatternWriter, bars: Sequence[str], volume: Optional[int] = None) -> None:
    """Lead line. Notes of 6 steps or more get a gentle vibrato after they speak."""
    tokens = [t for bar in bars for t in steps(bar)]
    row = 0
    while row < len(tokens):
        t = tokens[row]
        if t == "-":
            w.effect(row, LEAD_CH, modfile.SET_VOLUME, 0)
        elif t != ".":
            note = playable(midi(t), LEAD_LOWEST_MIDI)
            w.note(row, LEAD_CH, note, LEAD)
            if volume is not None:
                w.effect(row, LEAD_CH, modfile.SET_VOLUME, volume)
            length = 1
            while row + length < len(tokens) and tokens[row + length] == ".":
                length += 1
            if length >= 6:
                for r in range(row + 3, row + length):
                    w.effect(r, LEAD_CH, modfile.VIBRATO, 0x40 | vibrato_depth(note))
        row += 1


def write_drums(w: PatternWriter, bars: Sequence[str]) -> None:
    for b, bar in enumerate(bars):
        for s, t in enumerate(steps(bar)):
            if t == ".":
                continue
            sample, volume = DRUM_SOUNDS[t]
            row = b * STEPS + s
            w.note(row, DRUMS, DRUM_NOTE, sample)
            if volume is not None:
                w.effect(row, DRUMS, modfile.SET_VOLUME, volume)


def write_bass(w: PatternWriter, chords: Sequence[str], figures: Sequence[str]) -> None:
    """One figure per bar (or "" for no bass), over that bar's chords."""
    for b, (bar, figure) in enumerate(zip(chords, figures)):
        if not figure:
            continue
        for s, t in enumerate(steps(figure)):
            if t == ".":
                continue
            row = b * STEPS + s
            if t == "-":
                w.effect(row, BASS_CH, modfile.SET_VOLUME, 0)
                continue
            root = in_window(chord(chord_at(bar, s))[0], BASS_ROOT_LOWEST)
            pitch = root + {"R": 0, "O": 12, "F": 7}[t]
            w.note(row, BASS_CH, playable(pitch, BASS_LOWEST_MIDI), BASS)


def write_pad(w: PatternWriter, chords: Sequence[str]) -> None:
    for b, bar in enumerate(chords):
        for s, name in chords_of_bar(bar):
            root, minor = chord(name)
            note = playable(in_window(root, PAD_ROOT_LOWEST), LEAD_LOWEST_MIDI)
            w.note(b * STEPS + s, PAD_CH, note, PAD_MINOR if minor else PAD_MAJOR)


def write_fade(w: PatternWriter, channel: int, start: int, volume: int, rows: int, effect: int = modfile.VOLUME_SLIDE) -> None:
    """Fade `channel` from `volume` to silence over `rows` rows after `start`.

    A slide of 1 per tick takes 5 off per row at speed 6; slides go on the
    rows where they keep the volume nearest a straight line down.
    """
    per_row = SPEED - 1
    current = volume
    for i in range(1, rows + 1):
        target = volume * (rows - i) / rows
        if current > 0 and (current - per_row / 2 >= target or i == rows):
            w.effect(start + i, channel, effect, 0x01)
            current -= per_row
        elif effect == modfile.VIBRATO_VOLUME_SLIDE:
            w.effect(start + i, channel, modfile.VIBRATO, 0)


def section(chords: Sequence[str], drums: Sequence[str], bass: Sequence[str],
            melody: Optional[Sequence[str]] = None, melody_volume: Optional[int] = None) -> PatternWriter:
    w = PatternWriter()
    write_drums(w, drums)
    write_bass(w, chords, bass)
    write_pad(w, chords)
    if melody:
        write_melody(w, melody, melody_volume)
    return w


def intro_quiet() -> PatternWriter:
    w = section(VERSE_CHORDS, ["X" + HATS[1:], HATS, "K . h . h . h . K . h . h . h .", "K . h . S . h . K . h . S . S S"],
                ["", "", BASS_LONG, BASS_LONG])
    # The song starts here on every reload, so it sets its own pace.
    w.effect(0, BASS_CH, modfile.SET_SPEED, SPEED)
    w.effect(0, PAD_CH, modfile.SET_SPEED, TEMPO)
    return w


def intro_full() -> PatternWriter:
    return section(VERSE_CHORDS, [BEAT, BEAT, BEAT, FILL], [BASS_DRIVE] * 4, INTRO_ARPEGGIO, 26)


def theme(melody: Sequence[str], beat: str, half: int) -> PatternWriter:
    """Half 0 or 1 of an 8-bar theme; the second half ends on a fill."""
    bars = slice(4 * half, 4 * half + 4)
    drums = [beat.replace("K", "X", 1) if half == 0 else beat, beat, beat, FILL if half else beat]
    return section(THEME_CHORDS[bars], drums, [BASS_DRIVE] * 4, melody[bars])


def bridge(half: int) -> PatternWriter:
    bars = slice(4 * half, 4 * half + 4)
    drums = [BEAT_BROKEN.replace("K", "X", 1) if half == 0 else BEAT_BROKEN, BEAT_BROKEN, BEAT_BROKEN,
             FILL if half else BEAT_BROKEN]
    return section(BRIDGE_CHORDS[bars], drums, [BASS_SYNCO] * 4, BRIDGE[bars])


def ending() -> PatternWriter:
    """F | G | C held and fading: the last chord dies away before the song
    stops, so the reload's fresh start follows a breath of silence rather
    than a cut-off chord."""
    chords = ["F", "G", "C"]
    w = PatternWriter()
    write_drums(w, [BEAT, FILL, "X" + " ." * 15, ". " * 16])
    write_bass(w, chords, [BASS_DRIVE, BASS_DRIVE, "R" + " ." * 15])
    write_pad(w, chords)
    write_melody(w, ENDING)
    hit = 2 * STEPS
    fade_rows = 28
    write_fade(w, BASS_CH, hit, VOLUMES[BASS], fade_rows)
    write_fade(w, PAD_CH, hit, VOLUMES[PAD_MAJOR], fade_rows)
    last = playable(midi("C6"), LEAD_LOWEST_MIDI)
    w.note(hit, LEAD_CH, last, LEAD)
    w.effect(hit, LEAD_CH, modfile.VIBRATO, 0x40 | vibrato_depth(last))
    write_fade(w, LEAD_CH, hit, VOLUMES[LEAD], fade_rows, modfile.VIBRATO_VOLUME_SLIDE)
    return w


def make_patterns() -> List[PatternWriter]:
    return [
        intro_quiet(),                    # 0
        intro_full(),                     # 1
        theme(THEME_A, BEAT, 0),          # 2
        theme(THEME_A, BEAT, 1),          # 3
        theme(THEME_A2, BEAT_OPEN, 0),    # 4
        theme(THEME_A2, BEAT_OPEN, 1),    # 5
        bridge(0),                        # 6
        bridge(1),                        # 7
        ending(),                         # 8
    ]


# Intro, A, A', B, A, A', ending.
ORDERS = [0, 1, 2, 3, 4, 5, 6, 7, 2, 3, 4, 5, 8]


def make_module_bytes() -> bytes:
    module = modfile.Module(
        title=TITLE,
        samples=make_samples(),
        patterns=[p.rows for p in make_patterns()],
        orders=ORDERS,
    )
    return modfile.encode(module)


def build(out_dir: pathlib.Path) -> None:
    out_dir = pathlib.Path(out_dir)
    out_dir.mkdir(parents=True, exist_ok=True)
    (out_dir / OUT_NAME).write_bytes(make_module_bytes())


def main(argv: Sequence[str]) -> int:
    out_dir = pathlib.Path(argv[1]) if len(argv) > 1 else pathlib.Path(__file__).resolve().parent.parent / "assets"
    build(out_dir)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
