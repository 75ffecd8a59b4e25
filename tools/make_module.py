"""Makes assets/looja.mod, the intro's title tune, from nothing but this file.

Every sample is synthesised here: a round bass (a low-passed saw over a sine
at its fundamental) that speaks a little brighter, a pulse lead whose width
sweeps slowly whatever the note, a pluck for arpeggios, four chord pads
(major, minor, suspended and seventh) of many gently drifting partials, and
drums built from seeded noise, metal-like square partials and falling sine
sweeps.

The composition is an original piece in A major, a little over two minutes
at 136 BPM: an opening, the theme twice (the second time echoed across the
stereo field), a bridge in half time, the theme in the low register under
an arpeggio, a breakdown with the drums and bass out, a build two chords a
bar, the last two choruses lifted a tone into B with a harmony line, and a
turnaround back in A that ends on the dominant, held suspended and then
turned to its seventh over a snare roll. The theme's hook is answered by
phrases that move by step and end on held notes that fade. The intro's
player loads the song again the moment it ends, and the opening comes in at
full level with a crash on the tonic, so the end runs into the start like
one bar into the next.

The four channels of a MOD are panned left, right, right, left by libmikmod,
so the lead (0) and the bass (3) are on the left, the drums (1) and the
chords (2) on the right: the hats sit opposite the lead, and every band of
the spectrum has something on each side.

Determinism: no libm function decides an output byte. Sines come from a
table built with integer arithmetic; everything else is IEEE +, -, *, /
(correctly rounded, so the same on every machine) and a seeded xorshift32
for noise.

    python3 tools/make_module.py [out_dir]     (default: the assets/ folder)
"""

import pathlib
import sys
from typing import Dict, List, Optional, Sequence, Tuple

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import modfile  # noqa: E402
from modfile import Cell, Sample  # noqa: E402

OUT_NAME = "looja.mod"
TITLE = "sumbria - zolt"

# ---------------------------------------------------------------- sine table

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


def turn(cycles: int, n: int, length: int) -> int:
    """Table index of sample n of a sine making `cycles` whole turns in
    `length` samples: exact at every multiple of `length`, so loops join."""
    return cycles * n * TABLE // length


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

    def below(self, n: int) -> int:
        return int((self.next() + 1.0) / 2.0 * n) % n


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

# Each drum is designed at the rate of the note it is played at. Cymbals
# and the snare play at the top notes, where the sample rate leaves room
# for their air up to 14-15 kHz; the kick needs none and plays at C-3.
KICK_NOTE = modfile.note_index("C-3")
SNARE_NOTE = modfile.note_index("A-3")
CYMBAL_NOTE = modfile.note_index("B-3")


def rate_of(note: int) -> float:
    return modfile.playback_rate(note)


def sweep_tone(length: int, rate: float, start_hz: float, end_hz: float, drop: float, fall: float) -> List[float]:
    """A sine falling from start_hz towards end_hz (time constant `drop`
    seconds) under an amplitude decay with time constant `fall` seconds."""
    out = []
    phase = 0.0
    bend = 1.0
    amp = 1.0
    bend_step = decay_factor(drop * rate)
    amp_step = decay_factor(fall * rate)
    for _ in range(length):
        hz = end_hz + (start_hz - end_hz) * bend
        phase += hz / rate
        phase -= int(phase)
        out.append(sine(int(phase * TABLE)) * amp)
        bend *= bend_step
        amp *= amp_step
    return out


def noise(length: int, seed: int, fall: float, highpass: int = 0, smooth: float = 0.0) -> List[float]:
    """Decaying noise (time constant `fall` samples). Each order of highpass
    takes the difference of neighbours once, tilting the hiss upwards for
    cymbals; smooth > 0 runs a one-pole low-pass (body for the snare)."""
    rng = XorShift32(seed)
    out = []
    history = [0.0] * highpass
    low = 0.0
    amp = 1.0
    step = decay_factor(fall)
    for _ in range(length):
        y = rng.next()
        for order in range(highpass):
            y, history[order] = (y - history[order]) * 0.5, y
        low = low * smooth + y * (1.0 - smooth)
        out.append(low * amp)
        amp *= step
    return out


def metal(length: int, rate: float, hz: Sequence[float]) -> List[float]:
    """Square waves at clashing frequencies, summed and differentiated: the
    ringing, pitch-less shimmer under a cymbal's hiss."""
    phases = [0.0] * len(hz)
    out = []
    prev = 0.0
    for _ in range(length):
        v = 0.0
        for i, f in enumerate(hz):
            phases[i] += f / rate
            phases[i] -= int(phases[i])
            v += 1.0 if phases[i] < 0.5 else -1.0
        out.append(v - prev)
        prev = v
    return out


def punch(values: List[float], drive: float) -> List[float]:
    """Soft saturation: fattens the kick without a hard clip."""
    return [drive * v / (1.0 + (drive - 1.0) * abs(v)) for v in values]


def kick_values(rate: float) -> List[float]:
    n = int(0.28 * rate)
    body = sweep_tone(n, rate, 165.0, 46.0, 0.028, 0.10)
    click = noise(n, 0x1D2C3B4A, 0.002 * rate)
    return fade_tail(punch([b + 0.35 * c for b, c in zip(body, click)], 1.8), n // 8)


def snare_values() -> List[float]:
    rate = rate_of(SNARE_NOTE)
    n = int(0.24 * rate)
    tone = sweep_tone(n, rate, 240.0, 175.0, 0.015, 0.045)
    rattle = noise(n, 0x5EED5A4E, 0.065 * rate, smooth=0.45)
    snap = noise(n, 0x0005AA9E, 0.035 * rate, highpass=1)
    return fade_tail([0.7 * t + 1.0 * r + 0.9 * s for t, r, s in zip(tone, rattle, snap)], n // 7)


# The clashing partials of every cymbal, in Hz.
METAL_HZ = (3100.0, 4270.0, 5390.0, 6610.0, 7930.0, 9870.0)


def cymbal_values(seconds: float, fall: float, seed: int, shimmer: float) -> List[float]:
    rate = rate_of(CYMBAL_NOTE)
    n = int(seconds * rate)
    hiss = noise(n, seed, fall * rate, highpass=2)
    ring = metal(n, rate, METAL_HZ)
    amp, step = 1.0, decay_factor(fall * 1.3 * rate)
    out = []
    for h, r in zip(hiss, ring):
        out.append(h + shimmer * 0.08 * r * amp)
        amp *= step
    return fade_tail(out, n // 5)


def crash_values() -> List[float]:
    return cymbal_values(2.0, 0.55, 0x00C4A5E1, 1.0)


def kick_crash_values() -> List[float]:
    """Kick and crash in one sample, for a downbeat where the drum channel
    then rests and lets the crash ring."""
    kick = kick_values(rate_of(CYMBAL_NOTE))
    crash = crash_values()
    return [c * 0.6 + (kick[i] if i < len(kick) else 0.0) for i, c in enumerate(crash)]


# ------------------------------------------------------------ pitched sounds

# Samples per cycle fix each instrument's octave: with 32 the note C-1
# sounds C3, with 64 C2, with 128 C1. Pads take 64 so that their chords
# have harmonics up to twice as high as the lead's at the same pitch.
LEAD_CYCLE = 32
PAD_CYCLE = 64
BASS_CYCLE = 128
LEAD_LOWEST_MIDI = 48  # C-1 on the lead and the pluck
PAD_LOWEST_MIDI = 36  # C-1 on the pads
BASS_LOWEST_MIDI = 24  # C-1 on the bass


def frequency(note: int, cycle: int) -> float:
    """Hz of an instrument with `cycle` samples per cycle at a note index."""
    return modfile.playback_rate(note) / cycle


# The lead's pulse width sweeps once per loop, so the sweep's rate is the
# note's frequency over the loop's cycles. Each lead sample has its own
# loop length, and every note takes the one whose sweep is slowest inside
# SWEEP_HZ: 2 to 3.5 sweeps a second on every note, low or high.
SWEEP_HZ = (2.0, 3.5)
LEAD_LOOP_CYCLES = (70, 110, 180, 290)


def lead_sample(name: str, cycles: int) -> Sample:
    """A band-limited pulse whose width sweeps 50% -> 14% -> 50% once across
    a loop of `cycles` cycles, along a sine so the sweep has no corners.

    Pulse of width w, rising edge at the cycle start:
    sum over k of sin(pi k w) / k * cos(2 pi k (t - w / 2)).
    With w = j / 1024 every angle is a whole table index.
    """
    values = []
    for c in range(cycles):
        j = 328 + round(184 * cosine(turn(1, c, cycles)))
        for n in range(LEAD_CYCLE):
            v = 0.0
            for k in range(1, LEAD_CYCLE // 2):
                weight = sine(k * j * TABLE // 2048) / k * (24 - k) / 23
                v += weight * cosine(k * n * (TABLE // LEAD_CYCLE) - k * j * TABLE // 2048)
            values.append(v)
    data = quantise(values)
    return Sample(name, modfile.to_bytes(data), loop_start=0, loop_length=len(data))


# The bass's sustain: a saw through a two-pole low-pass this many harmonics
# up, over a sine at its fundamental (the sub) this loud against the saw's.
BASS_CUTOFF = 4.5
BASS_SUB = 0.35


def bass_cycle(cutoff: float) -> List[float]:
    """One cycle of the bass with its low-pass at `cutoff` harmonics."""
    out = []
    for n in range(BASS_CYCLE):
        v = BASS_SUB * sine(n * (TABLE // BASS_CYCLE))
        for k in range(1, BASS_CYCLE // 4):
            ratio = k / cutoff
            v += 1.0 / k / (1.0 + ratio * ratio) * sine(k * n * (TABLE // BASS_CYCLE))
        out.append(v)
    return out


def bass_sample() -> Sample:
    """A round bass that speaks a little brighter: its low-pass closes over
    the first cycles from the twelfth harmonic to the sustain's, where the
    second harmonic is some 10 dB under the fundamental and the fourth
    about 20. The fundamental carries it, and the low overtones still name
    its pitch on speakers too small for that."""
    pluck_cycles = 8
    values: List[float] = []
    cutoff = 12.0
    for _ in range(pluck_cycles):
        values += bass_cycle(cutoff)
        cutoff = BASS_CUTOFF + (cutoff - BASS_CUTOFF) * 0.6
    loop = bass_cycle(BASS_CUTOFF)
    data = quantise(values + loop)
    loop_start = pluck_cycles * BASS_CYCLE
    return Sample("zolt bass", modfile.to_bytes(data), loop_start=loop_start, loop_length=BASS_CYCLE)


def pluck_sample() -> Sample:
    """A plucked tone for arpeggios: bright at the strike, its upper
    harmonics dying first, gone in about half a second at A4."""
    cycles = 240
    harmonics = range(1, 13)
    values = []
    rng = XorShift32(0x0091C4ED)
    phases = [rng.below(TABLE) for _ in harmonics]
    levels = [1.0 / k for k in harmonics]
    falls = [1.0 - (0.010 + 0.006 * k) for k in harmonics]
    for _ in range(cycles):
        for n in range(LEAD_CYCLE):
            v = 0.0
            for i, k in enumerate(harmonics):
                v += levels[i] * sine(k * n * (TABLE // LEAD_CYCLE) + phases[i])
            values.append(v)
        levels = [level * fall for level, fall in zip(levels, falls)]
    return one_shot("zolt pluck", fade_tail(values, 16 * LEAD_CYCLE))


# How loud each partial's drifting twin is against it.
PAD_TWIN = 0.3
# The twins' phases against their partials are picked from this many angles.
PAD_TWIN_ANGLES = 32


def pad_sample(name: str, tones: Sequence[Tuple[int, float]], root_cycles: int, seed: int) -> Sample:
    """A chord pad as one loop holding `root_cycles` cycles of the root,
    PAD_CYCLE samples each.

    `tones` gives every chord tone as (cycles per loop, level); whole numbers
    of cycles make the loop repeat exactly. Each tone has eight harmonics
    falling as 1/h (partials that two tones share are merged), and each
    partial a quieter twin one or two cycles per loop away, so that the
    chord slowly shimmers. Each twin swells and fades against its partial;
    the twins' phases are chosen so that, weighed by power, those swells
    cancel across the chord, and the whole holds a steady level instead of
    a tremolo. A short rise in front of the loop softens the attack.
    """
    loop = root_cycles * PAD_CYCLE
    attack = 512
    rng = XorShift32(seed)
    mains: Dict[int, float] = {}
    for cycles, level in tones:
        for h in range(1, 9):
            if cycles * h * 2 < loop:
                mains[cycles * h] = mains.get(cycles * h, 0.0) + level / h
    # The swell of each detune so far, as a vector: a new twin goes where it
    # brings that vector nearest to nothing.
    swell = {1: (0.0, 0.0), 2: (0.0, 0.0)}
    partials = []
    for i, (cycles, weight) in enumerate(sorted(mains.items(), key=lambda cw: (-cw[1], cw[0]))):
        phase = rng.below(TABLE)
        detune = 1 + i % 2
        x, y = swell[detune]
        power = weight * weight

        def left(j: int) -> float:
            a = j * TABLE // PAD_TWIN_ANGLES
            u, w = x + power * cosine(a), y + power * sine(a)
            return u * u + w * w

        best = min(range(PAD_TWIN_ANGLES), key=left)
        angle = best * TABLE // PAD_TWIN_ANGLES
        swell[detune] = (x + power * cosine(angle), y + power * sine(angle))
        partials.append((cycles, weight, phase))
        partials.append((cycles + detune, PAD_TWIN * weight, phase + angle))
    values = []
    for n in range(attack + loop):
        v = 0.0
        for per_loop, level, start in partials:
            v += level * sine(turn(per_loop, n, loop) + start)
        if n < attack:
            v *= n / attack
        values.append(v)
    data = quantise(values)
    return Sample(name, modfile.to_bytes(data), loop_start=attack, loop_length=loop)


def pad_major() -> Sample:
    # Root, third, fifth as 4:5:6, plus the octave: a just major triad.
    return pad_sample("bright chord", ((128, 1.0), (160, 0.8), (192, 0.8), (256, 0.5)), 128, 0x0000BA55)


def pad_minor() -> Sample:
    # 10:12:15 plus the octave: a just minor triad.
    return pad_sample("dark chord", ((160, 1.0), (192, 0.8), (240, 0.8), (320, 0.5)), 160, 0x00000D4C)


def pad_suspended() -> Sample:
    # Root, fourth, fifth and octave; 171 cycles against 128 is a fourth
    # within 2 cents of the piano's.
    return pad_sample("suspended chord", ((128, 1.0), (171, 0.8), (192, 0.8), (256, 0.5)), 128, 0x00005C54)


def pad_seventh() -> Sample:
    # The major triad with a minor seventh: 228 cycles against 128 is within
    # a cent of the piano's.
    return pad_sample("seventh chord", ((128, 1.0), (160, 0.8), (192, 0.7), (228, 0.6), (256, 0.4)), 128,
                      0x00007777)


# ------------------------------------------------------------ sample slots

(KICK, SNARE, HAT, OPEN_HAT, CRASH, KICK_CRASH, BASS, PAD_MAJOR, PAD_MINOR,
 LEAD_LOWEST, LEAD_LOW, LEAD_HIGH, LEAD_HIGHEST, PLUCK, PAD_SUS4, PAD_SEVENTH) = range(1, 17)
LEADS = (LEAD_LOWEST, LEAD_LOW, LEAD_HIGH, LEAD_HIGHEST)
PADS = (PAD_MAJOR, PAD_MINOR, PAD_SUS4, PAD_SEVENTH)

# Which note each drum is played at.
DRUM_NOTES = {KICK: KICK_NOTE, SNARE: SNARE_NOTE, HAT: CYMBAL_NOTE, OPEN_HAT: CYMBAL_NOTE,
              CRASH: CYMBAL_NOTE, KICK_CRASH: CYMBAL_NOTE}

# The mix: each sample's default volume (0..64). Most notes carry a volume
# of their own, the level of their section and place in the bar, instead.
VOLUMES = {KICK: 64, SNARE: 52, HAT: 40, OPEN_HAT: 34, CRASH: 40, KICK_CRASH: 64,
           BASS: 32, PAD_MAJOR: 50, PAD_MINOR: 50, PAD_SUS4: 50, PAD_SEVENTH: 50, PLUCK: 48,
           LEAD_LOWEST: 44, LEAD_LOW: 44, LEAD_HIGH: 44, LEAD_HIGHEST: 44}


def make_samples() -> List[Sample]:
    samples = [
        one_shot("zolt kick", kick_values(rate_of(KICK_NOTE))),
        one_shot("zolt snare", snare_values()),
        one_shot("zolt hat", cymbal_values(0.09, 0.022, 0x0000A7A7, 0.5)),
        one_shot("zolt open hat", cymbal_values(0.36, 0.12, 0x0B0E0A7E, 0.8)),
        one_shot("zolt crash", crash_values()),
        one_shot("zolt kick + crash", kick_crash_values()),
        bass_sample(),
        pad_major(),
        pad_minor(),
    ] + [lead_sample(f"sumbria lead {c}", c) for c in LEAD_LOOP_CYCLES] + [
        pluck_sample(),
        pad_suspended(),
        pad_seventh(),
    ]
    for number, sample in enumerate(samples, 1):
        sample.volume = VOLUMES[number]
    return samples


def lead_for(note: int) -> int:
    """The lead sample that sweeps 2-3.5 times a second at this note, the
    slowest of those that do."""
    hz = frequency(note, LEAD_CYCLE)
    for sample, cycles in sorted(zip(LEADS, LEAD_LOOP_CYCLES), key=lambda sc: -sc[1]):
        if SWEEP_HZ[0] <= hz / cycles <= SWEEP_HZ[1]:
            return sample
    raise ValueError(f"no lead sample sweeps in range at {modfile.note_name(note)}")


def sweep_hz(sample: int, note: int) -> float:
    return frequency(note, LEAD_CYCLE) / LEAD_LOOP_CYCLES[LEADS.index(sample)]


# ------------------------------------------------------------- the tune
#
# Written out in C major, where it is easiest to read, and played a minor
# third lower in A: that puts the melody in the lead's best octave and the
# tonic bass on A1. The last choruses are lifted a tone more, into B. One
# bar = 16 rows (sixteenth notes), one pattern = 4 bars.

TRANSPOSE = -3
LIFT = 2
TEMPO = 136
SPEED = 6
STEPS = 16
BAR_ROWS = STEPS

PITCH_CLASSES = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}
MAJOR_SCALE = (0, 2, 4, 5, 7, 9, 11)

# Chord roots are placed in fixed windows (after transposing) so the pad
# stays in the middle register, the arpeggio above it and the bass under it.
PAD_ROOT_LOWEST = 50   # D3
PLUCK_ROOT_LOWEST = 55  # G3
BASS_ROOT_LOWEST = 33  # A1


def midi(name: str, shift: int = 0) -> int:
    """Written note -> sounding MIDI pitch (C4 = 60), `shift` semitones
    above the song's key: 'E5' -> 73 after TRANSPOSE."""
    pc = PITCH_CLASSES[name[0]] + name[1:-1].count("#") - name[1:-1].count("b")
    return 12 * (int(name[-1]) + 1) + pc + TRANSPOSE + shift


def key(shift: int) -> set:
    """The sounding pitch classes of the written key, `shift` semitones up."""
    return {(pc + TRANSPOSE + shift) % 12 for pc in MAJOR_SCALE}


# Chord qualities: the semitones of each tone above the root, and the pad
# that sounds them.
QUALITIES = {"": ((0, 4, 7), PAD_MAJOR), "m": ((0, 3, 7), PAD_MINOR), "sus4": ((0, 5, 7), PAD_SUS4),
             "7": ((0, 4, 7, 10), PAD_SEVENTH)}


def chord(symbol: str, shift: int = 0) -> Tuple[int, str]:
    """'Am' -> (sounding pitch class of the root, its quality 'm')."""
    accidental = symbol[1:2] if symbol[1:2] in ("#", "b") else ""
    root = PITCH_CLASSES[symbol[0]] + (accidental == "#") - (accidental == "b")
    return (root + TRANSPOSE + shift) % 12, symbol[1 + len(accidental):]


def chord_tones(symbol: str, shift: int = 0) -> Tuple[int, ...]:
    root, quality = chord(symbol, shift)
    return tuple((root + t) % 12 for t in QUALITIES[quality][0])


def in_window(pitch_class: int, lowest: int) -> int:
    return lowest + (pitch_class - lowest) % 12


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


# Melodies: per bar 16 steps; a note name starts a note, "." holds it,
# "-" silences the lead, "~" before a note slides into it from the last,
# ">" after it lets it fade as it holds: a phrase's end.
# The opening's first bar is the crash's; its arpeggio starts on the second,
# and a line that moves by step answers it.
INTRO_ARPEGGIO = [
    "A4 . C5 . E5 . A5 . C6 . A5 . E5 . C5 .",
    "A4 . C5 . F5 . A5 . C6 . A5 . F5 . C5 .",
    "G4 . B4 . D5 . G5 . B5 . G5 . D5 . B4 .",
]
INTRO_LINE = [
    "G5 . . . . . A5 . G5 . . . E5 . D5 .",
    "E5 . . . . . . . C5 . . . D5 . E5 .",
    "F5 . . . . . E5 . F5 . . . A5 . G5 .",
    "G5> . . . . . . . . . . . . . - .",
]
# The hook is the theme's first two bars, and comes back in its fifth and
# sixth; the bars after each answer it by step and hold the phrase's end.
HOOK = [
    "E5 . . . E5 . G5 . . . E5 . D5 . C5 .",
    "D5 . . . . . B4 . . . D5 . G5 . . .",
]
THEME_A = HOOK + [
    "A5 . . . G5 . F5 . E5 . . . D5 . . .",
    "C5> . . . . . . . . . . . - . . .",
    HOOK[0],
    "D5 . . . . . B4 . . . D5 . G5 . F5 .",
    "A5 . . . G5 . F5 . G5 . . . F5 . D5 .",
    "E5 . . . D5 . C5> . . . . . . . - .",
]
THEME_A2 = HOOK + [
    "C6 . . . B5 . . . A5 . . . G5 . A5 .",
    "A5> . . . . . . . . . . . . . - .",
    HOOK[0],
    "D5 . . . . . B4 . . . D5 . G5 . A5 .",
    "A5 . . . B5 . C6 . B5 . . . A5 . B5 .",
    "C6> . . . . . . . . . . . . . - .",
]
# The theme an octave down, answered its own way where the low voice has room.
THEME_LOW = [
    "E4 . . . E4 . G4 . . . E4 . D4 . C4 .",
    "D4 . . . . . B3 . . . D4 . G4 . A4 .",
    "C5 . . . B4 . A4 . E4 . . . F4 . E4 .",
    "F4> . . . . . . . . . . . - . . .",
    "E4 . . . E4 . G4 . . . E4 . D4 . C4 .",
    "D4 . . . . . B3 . . . D4 . G4 . F4 .",
    "A4 . . . G4 . F4 . G4 . . . A4 . B4 .",
    "C5> . . . . . . . . . . . . . - .",
]
BRIDGE = [
    "E5 . . . . . D5 . C5 . . . B4 . A4 .",
    "B4 . . . . . . . . . . . C5 . D5 .",
    "C5 . . . . . D5 . C5 . . . A4 . . .",
    "G4> . . . . . . . . . . . . . - .",
    "F5 . . . . . E5 . D5 . . . E5 . F5 .",
    "G5 . . . . . F5 . D5 . . . . . . .",
    "C5 . . . D5 . . . A5 . . . G5 . F5 .",
    "D5> . . . . . . . . . . . . . - .",
]
BREAKDOWN = [
    "E5 . . . . . . . . . . . D5 . C5 .",
    "A4> . . . . . . . . . . . . . - .",
    "G4 . . . . . . . C5 . . . D5 . . .",
    "D5> . . . . . . . . . . . . . - .",
    "E5 . . . . . . . . . . . F5 . E5 .",
    "C5> . . . . . . . . . . . D5 . C5 .",
    "D5 . . . . . . . F5 . . . ~A5 . . .",
    "G5 . . . . . . . . . . . . . . .",
]
# Two chords a bar; the last one is the lifted key's dominant.
BUILD = [
    "D5 . . . . . . . E5 . . . . . . .",
    "F5 . . . . . . . G5 . . . . . . .",
    "A5 . . . G5 . F5 . G5 . . . A5 . B5 .",
    "C6 . . . A5 . F5 . E5 . . . . . . .",
]
# Back in A, up to the dominant: held suspended, then its seventh, which
# the restart resolves.
TURN = [
    "A5 . . . G5 . F5 . C6 . . . A5 . F5 .",
    "G5 . . . . . . . B5 . . . A5 . G5 .",
    "E5 . . . F5 . G5 . A5 . . . G5 . A5 .",
    "C6 . . . . . . . A5 . . . . . - .",
    "D5 . E5 . F5 . . . A5 . . . G5 . F5 .",
    "F5 . . . G5 . A5 . B5 . . . A5 . B5 .",
    "C6 . . . . . . . . . . . B5 . C6 .",
    "B5 . . . . . . . D6 . . . . . . .",
]

# Chords, one or two per bar.
VERSE_CHORDS = ["C", "Am", "F", "G"]
THEME_CHORDS = ["C", "G", "Am", "F", "C", "G", "F G", "C"]
BRIDGE_CHORDS = ["Am", "Em", "F", "C", "Dm", "G", "F", "G"]
BREAKDOWN_CHORDS = ["Am", "F", "C", "G", "Am", "F", "Dm", "G"]
BUILD_CHORDS = ["Dm Em", "F G", "Dm Em", "F A"]
TURN_CHORDS = ["F", "G", "Am", "F", "Dm", "F G", "Gsus4", "G7"]

# Drums, one channel. K kick, S snare, s ghost snare, h hat, O open hat,
# R snare struck again every third tick (a roll), X kick + crash, "." none.
# Digits after a letter set its volume; a hat without them is given the
# accent of its place in the bar.
DRUM_SOUNDS = {"K": KICK, "S": SNARE, "s": SNARE, "R": SNARE, "h": HAT, "O": OPEN_HAT, "X": KICK_CRASH}
GHOST_VOLUME = 22
BEAT = "K . h . S . h . K . K . S . h h"
BEAT_B = "K . h . S . h s K . K . S . h K"
BEAT_16 = "K h h h S h h h K h K h S h h h"
BEAT_OPEN = "K . O . S . h . K . K . S . O h"
BEAT_OPEN_B = "K . O . S . h s K . K h S . O h"
BEAT_BROKEN = "K . h . S . h K . h K . S . h s"
BEAT_BROKEN_B = "K . h s S . h K . h K h S s h s"
# Half time: the snare on the third beat only, ghosts around it.
BEAT_HALF = "K . h . h . h s S . h . h s h ."
BEAT_HALF_B = "K . h s h . K . S . h s h . h s"
BEAT_LIFT = "K h h h S h h K K h K h S h O h"
BEAT_LIFT_B = "K h O h S h h K . h K h S s O h"
BEAT_LIFT_C = "K h h O S h s h K h K O S h h s"
BEAT_LIFT_HALF = "K h h s h h O s S h h s h s O h"
BEAT_DRIVE = "K h S h K h S h K h K S S h S S"
FILL = "K . h . S . h . S . s S S s S S"
FILL_UP = "K . h . S . h . S20 s S28 S34 S40 S46 R R"
FILL_BUILD = "S16 S20 S22 S26 S28 S32 S34 S38 S40 S44 S46 S50 R R R R"
BUILD_DRUMS = ["K . h24 . K . h24 . K . h28 . K . h28 .", "K . h . K . h . K . h . K s h s",
               "K . S30 . K . S34 . K S36 K S40 K S44 S48 S52", FILL_BUILD]
REST = ". . . . . . . . . . . . . . . ."
CRASH_BAR = "X . . . . . . . . . . . . . . ."
HATS_IN = "h12 . . . h14 . . . h16 . . . h18 . h14 ."
HATS_IN_MORE = "h18 . h14 . h20 . h16 . h24 . h18 . h28 . h32 h20"

# Bass figures over a chord: R root, O octave, F fifth, "." hold, "-" stop.
BASS_DRIVE = "R . R . O . R . R . R . O . F ."
BASS_DRIVE_B = "R . R O . R O . R . R . O . F O"
BASS_SYNCO = "R . . R . . R . R . . R . . O ."
BASS_LONG = "R . . . . . . . R . . . . . . ."
BASS_PUMP = "R R O R R R O R R R O R F R O R"
BASS_PUMP_B = "R . O R . R O R R . O R F . O F"
BASS_RISE = "R . R . R . R . O . O . F . O ."
# Bass notes off the beat are played a little softer than those on it.
BASS_OFFBEAT_VOLUME = 28

# The arpeggio over each chord: 1 root, 3 third, 5 fifth, 8 octave, t the
# third an octave up; "*" turns the note before into a shimmering octave
# arpeggio; "." holds; "h" is a hat on the pluck's channel where the pluck
# rests, so that the hats go on under the kick and snare. The chord is
# struck by the pad where the chord changes, and the arpeggio takes over
# after it.
ARP_UP = ". . 1 5 h 5 3 5 h 5 t 5 h 5 3 5"
ARP_DOWN = ". . t 8 h 3 8 5 h 1 5 3 h 5 t 8"
ARP_EIGHTHS = ". . 5 . h . 8 . 5 . t . h . 8 ."
ARP_BREAK = "1 . 5 . 8 . * . t . 8 . 5 . 3 ."
ARP_DEGREES = {"1": 0, "5": 7, "8": 12}
PLUCK_HAT_VOLUME = 28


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


def split_token(token: str) -> Tuple[str, Optional[int]]:
    """'S28' -> ('S', 28); 'h' -> ('h', None)."""
    return token[0], int(token[1:]) if len(token) > 1 else None


# ------------------------------------------------------------ the song

LEAD_CH, DRUMS, PAD_CH, BASS_CH = range(4)


class Song:
    """Every row of the song, channel by channel, written bar by bar; cut
    into patterns at the end. Refuses two effects in one cell. Each row
    knows its chord, how far its section is lifted above the song's key,
    and the key it is heard in."""

    def __init__(self, bars: int) -> None:
        self.rows = [[Cell() for _ in range(modfile.CHANNELS)] for _ in range(bars * BAR_ROWS)]
        self.chords = [""] * len(self.rows)  # the chord sounding on each row, as written
        self.shifts = [0] * len(self.rows)  # semitones the row is lifted
        self.keys = [key(0)] * len(self.rows)  # the sounding pitch classes of its key
        self.humanise = XorShift32(0x00AC0E17)

    def note(self, row: int, channel: int, note: Optional[int], sample: int, volume: Optional[int] = None) -> None:
        cell = self.rows[row][channel]
        cell.note, cell.sample = note, sample
        if volume is not None:
            self.effect(row, channel, modfile.SET_VOLUME, volume)

    def effect(self, row: int, channel: int, effect: int, param: int) -> None:
        cell = self.rows[row][channel]
        if (cell.effect, cell.param) != (0, 0):
            raise ValueError(f"row {row} channel {channel} already has an effect")
        cell.effect, cell.param = effect, param

    def has_effect(self, row: int, channel: int) -> bool:
        cell = self.rows[row][channel]
        return (cell.effect, cell.param) != (0, 0)

    def struck(self, row: int, channel: int) -> bool:
        return self.rows[row][channel].note is not None

    def chord_struck(self, rows: range, channel: int) -> bool:
        return any(self.rows[r][channel].sample in PADS for r in rows if r >= 0)

    def set_chords(self, bar: int, chords: Sequence[str], shift: int = 0) -> None:
        for b, line in enumerate(chords):
            for s in range(STEPS):
                row = (bar + b) * BAR_ROWS + s
                self.chords[row] = chord_at(line, s)
                self.shifts[row] = shift
                self.keys[row] = key(shift)

    def set_key(self, rows: range, shift: int) -> None:
        """Where a section leads into another key, the rows heard in it."""
        for row in rows:
            self.keys[row] = key(shift)

    def chord(self, row: int) -> Tuple[int, str]:
        return chord(self.chords[row], self.shifts[row])

    def tones(self, row: int) -> Tuple[int, ...]:
        return chord_tones(self.chords[row], self.shifts[row])

    def pitch(self, name: str, row: int) -> int:
        """A written note's sounding MIDI pitch on this row."""
        return midi(name, self.shifts[row])

    def patterns(self) -> List[List[List[Cell]]]:
        return [self.rows[i:i + modfile.ROWS] for i in range(0, len(self.rows), modfile.ROWS)]


def scaled(volume: int, level: float) -> int:
    return max(0, min(64, round(volume * level)))


# A phrase's end fades by about this part of its volume while it holds.
FADE = 0.7


def write_fade(song: Song, row: int, length: int, volume: int, depth: int) -> None:
    """The rows of a held note after it speaks: vibrato from its fourth
    row, and from its fifth the volume sliding down, spread evenly, so that
    it has lost FADE of its volume by its end. The vibrato goes on under the
    slide (6xy)."""
    rows = list(range(row + 4, row + length))
    drop = round(FADE * volume)
    per_row = 5 * max(1, -(-drop // (5 * max(1, len(rows)))))  # a slide of y moves 5y a row
    sliding = min(len(rows), -(-drop // per_row))
    chosen = {rows[i * len(rows) // sliding] for i in range(sliding)} if sliding else set()
    song.effect(row + 3, LEAD_CH, modfile.VIBRATO, 0x40 | depth)
    for r in rows:
        if r in chosen:
            song.effect(r, LEAD_CH, modfile.VIBRATO_VOLUME_SLIDE, per_row // 5)
        else:
            song.effect(r, LEAD_CH, modfile.VIBRATO, 0x40 | depth)


def write_lead(song: Song, bar: int, lines: Sequence[str], volume: int) -> None:
    """A melody at `volume`. Notes of 6 steps or more get a gentle vibrato
    after they speak, and those marked ">" fade; "~" slides into a note from
    the one before, which keeps that note's sample: a slide is written only
    where that sample still sweeps in range at the new pitch."""
    tokens = [t for line in lines for t in steps(line)]
    start = bar * BAR_ROWS
    playing: Optional[Tuple[int, int]] = None  # (note, sample) sounding now
    for i, t in enumerate(tokens):
        row = start + i
        if t == ".":
            continue
        if t == "-":
            song.effect(row, LEAD_CH, modfile.SET_VOLUME, 0)
            playing = None
            continue
        slide, fades = t.startswith("~"), t.endswith(">")
        note = playable(song.pitch(t.strip("~>"), row), LEAD_LOWEST_MIDI)
        if slide and playing and SWEEP_HZ[0] <= sweep_hz(playing[1], note) <= SWEEP_HZ[1]:
            distance = abs(modfile.period(note) - modfile.period(playing[0]))
            # The slide takes the row's five moving ticks.
            song.note(row, LEAD_CH, note, 0)
            song.effect(row, LEAD_CH, modfile.TONE_PORTAMENTO, max(1, -(-distance // (SPEED - 1))))
            playing = (note, playing[1])
        else:
            sample = lead_for(note)
            song.note(row, LEAD_CH, note, sample, volume)
            playing = (note, sample)
        length = 1
        while i + length < len(tokens) and tokens[i + length] == ".":
            length += 1
        if fades:
            if length < 8:
                raise ValueError(f"a phrase's end of {length} rows at row {row} is too short to fade")
            write_fade(song, row, length, volume, vibrato_depth(note))
        elif length >= 6:
            for r in range(row + 3, row + length):
                song.effect(r, LEAD_CH, modfile.VIBRATO, 0x40 | vibrato_depth(note))


def write_echo(song: Song, bar: int, lines: Sequence[str], volume: int, delay: int) -> None:
    """The melody again on the chord channel, `delay` rows late and softer:
    it answers the lead from the other side. Chords are struck first; an
    echo note never covers one, and on a strong beat only a chord tone
    sounds."""
    tokens = [t for line in lines for t in steps(line)]
    start = bar * BAR_ROWS
    for i, t in enumerate(tokens):
        row = start + i + delay
        if t in (".", "-") or row >= start + len(tokens):
            continue
        note = playable(song.pitch(t.strip("~>"), row), LEAD_LOWEST_MIDI)
        if song.chord_struck(range(row - 3, row + 1), PAD_CH):
            continue
        if row % 8 == 0 and (note + LEAD_LOWEST_MIDI) % 12 not in song.tones(row):
            continue
        song.note(row, PAD_CH, note, lead_for(note), volume)


def harmony_below(note_midi: int, tones: Sequence[int], scale: set, strong: bool) -> int:
    """A voice under the melody: on strong beats the nearest chord tone at
    least a minor third below, elsewhere the scale's third below."""
    if strong:
        candidate = note_midi - 3
        while candidate % 12 not in tones:
            candidate -= 1
        return candidate
    candidate, below = note_midi, 0
    while below < 2:
        candidate -= 1
        below += candidate % 12 in scale
    return candidate


def write_harmony(song: Song, bar: int, lines: Sequence[str], volume: int) -> None:
    """A second voice under the melody on the chord channel, for the last
    choruses. Chords are struck first and keep two steps of their own."""
    tokens = [t for line in lines for t in steps(line)]
    start = bar * BAR_ROWS
    for i, t in enumerate(tokens):
        row = start + i
        if t == ".":
            continue
        if t == "-":
            # Where the lead breathes, the chord fills in for the voice.
            if not song.struck(row, PAD_CH):
                note, sample = pad_note(song, row)
                song.note(row, PAD_CH, note, sample, volume)
            continue
        if song.chord_struck(range(row - 1, row + 1), PAD_CH):
            continue
        pitch = harmony_below(song.pitch(t.strip("~>"), row), song.tones(row), song.keys[row], row % 8 == 0)
        note = playable(pitch, LEAD_LOWEST_MIDI)
        song.note(row, PAD_CH, note, lead_for(note), volume)


def write_drums(song: Song, bar: int, lines: Sequence[str], level: float = 1.0) -> None:
    """Hats without a volume get their place's accent, nudged a little so
    that no two bars of hats are quite alike."""
    for b, line in enumerate(lines):
        for s, token in enumerate(steps(line)):
            if token == ".":
                continue
            letter, volume = split_token(token)
            sample = DRUM_SOUNDS[letter]
            row = (bar + b) * BAR_ROWS + s
            if volume is None:
                if letter == "h":
                    base = 40 if s % 4 == 0 else 34 if s % 2 == 0 else 24
                    volume = base - 3 + song.humanise.below(7)
                elif letter == "s":
                    volume = GHOST_VOLUME
                elif level != 1.0 and letter != "R":  # a roll's cell holds its retrigger
                    volume = VOLUMES[sample]
            song.note(row, DRUMS, DRUM_NOTES[sample], sample, None if volume is None else scaled(volume, level))
            if letter == "R":
                song.effect(row, DRUMS, modfile.EXTENDED, modfile.RETRIGGER << 4 | 3)


def write_crash(song: Song, row: int, channel: int) -> None:
    song.note(row, channel, CYMBAL_NOTE, CRASH)


def write_bass(song: Song, bar: int, figures: Sequence[str], level: float = 1.0) -> None:
    """One figure per bar (or "" for none), over the chords set for it."""
    for b, figure in enumerate(figures):
        if not figure:
            continue
        for s, t in enumerate(steps(figure)):
            if t == ".":
                continue
            row = (bar + b) * BAR_ROWS + s
            if t == "-":
                song.effect(row, BASS_CH, modfile.SET_VOLUME, 0)
                continue
            root = in_window(song.chord(row)[0], BASS_ROOT_LOWEST)
            pitch = root + {"R": 0, "O": 12, "F": 7}[t]
            volume = VOLUMES[BASS] if s % 4 == 0 else BASS_OFFBEAT_VOLUME
            volume = None if volume == VOLUMES[BASS] and level == 1.0 else scaled(volume, level)
            song.note(row, BASS_CH, playable(pitch, BASS_LOWEST_MIDI), BASS, volume)


def pad_note(song: Song, row: int) -> Tuple[int, int]:
    root, quality = song.chord(row)
    return playable(in_window(root, PAD_ROOT_LOWEST), PAD_LOWEST_MIDI), QUALITIES[quality][1]


# A swelling chord starts this loud and gains 5 a row (1 a tick) for so many rows.
SWELL_FROM = 6
SWELL_ROWS = 4


def write_pad(song: Song, bar: int, bars: int, volume: Optional[int] = None, swell: bool = False) -> None:
    """The chords held, each struck where it begins; with swell each one
    rises from quiet."""
    first = bar * BAR_ROWS
    for row in range(first, first + bars * BAR_ROWS):
        if row != first and song.chord(row) == song.chord(row - 1):
            continue
        note, sample = pad_note(song, row)
        song.note(row, PAD_CH, note, sample, SWELL_FROM if swell else volume)
        if swell:
            for r in range(row + 1, row + 1 + SWELL_ROWS):
                song.effect(r, PAD_CH, modfile.VOLUME_SLIDE, 0x10)


# Chord stabs: struck on the "P" steps and where the chord changes, each
# dying away over the two rows after it. Two rhythms, so that the bars
# that stab do not all push alike.
STABS = "P . . P . . P . . . P . . P . ."
STABS_B = "P . . P . . . P . . P . P . . ."
STAB_FALL = 0x08


def write_stabs(song: Song, bar: int, rhythms: Sequence[str], volume: int) -> None:
    """The chords in a syncopated rhythm, one rhythm a bar, short, so that
    the theme's second half pushes where its first half held."""
    first = bar * BAR_ROWS
    last = first + len(rhythms) * BAR_ROWS
    struck = [row for row in range(first, last)
              if steps(rhythms[(row - first) // BAR_ROWS])[row % BAR_ROWS] == "P"
              or song.chords[row] != song.chords[row - 1]]
    for row in struck:
        note, sample = pad_note(song, row)
        song.note(row, PAD_CH, note, sample, volume)
        for r in (row + 1, row + 2):
            if r in struck or r >= last:
                break
            song.effect(r, PAD_CH, modfile.VOLUME_SLIDE, STAB_FALL)


def strike_chords(song: Song, bar: int, bars: int, volume: Optional[int] = None) -> None:
    """The pad struck wherever the chord changes, and at every bar."""
    for row in range(bar * BAR_ROWS, (bar + bars) * BAR_ROWS):
        if row % BAR_ROWS == 0 or song.chords[row] != song.chords[row - 1]:
            note, sample = pad_note(song, row)
            song.note(row, PAD_CH, note, sample, volume)


def write_arpeggio(song: Song, bar: int, figures: Sequence[str], volume: int, channel: int = PAD_CH) -> None:
    """Chord tones on the pluck, one figure per bar, and its hats; rows
    already struck (the chord's own) are left alone."""
    for b, figure in enumerate(figures):
        last: Optional[int] = None
        for s, t in enumerate(steps(figure)):
            row = (bar + b) * BAR_ROWS + s
            if t == "." or song.struck(row, channel):
                continue
            if t == "h":
                song.note(row, channel, CYMBAL_NOTE, HAT, PLUCK_HAT_VOLUME)
                last = None
                continue
            if t == "*":
                if last is not None and not song.has_effect(row, channel):
                    song.effect(row, channel, modfile.ARPEGGIO, 0x0C)
                continue
            root, third = song.tones(row)[:2]
            base = in_window(root, PLUCK_ROOT_LOWEST)
            pitch = base + (ARP_DEGREES[t] if t in ARP_DEGREES else (third - root) % 12 + 12 * (t == "t"))
            last = playable(pitch, LEAD_LOWEST_MIDI)
            song.note(row, channel, last, PLUCK, volume)


# The song, bar by bar: (first bar, bars) of each section.
OPENING, THEME_1, THEME_2, BRIDGE_1, THEME_3, BREAK_1, BUILD_1, LIFT_1, LIFT_2, TURNAROUND = (
    (0, 8), (8, 8), (16, 8), (24, 8), (32, 8), (40, 8), (48, 4), (52, 8), (60, 8), (68, 8))
SONG_BARS = 76


def compose() -> Song:
    song = Song(SONG_BARS)
    for (bar, _), chords, shift in ((OPENING, VERSE_CHORDS * 2, 0), (THEME_1, THEME_CHORDS, 0),
                                    (THEME_2, THEME_CHORDS, 0), (BRIDGE_1, BRIDGE_CHORDS, 0),
                                    (THEME_3, THEME_CHORDS, 0), (BREAK_1, BREAKDOWN_CHORDS, 0),
                                    (BUILD_1, BUILD_CHORDS, 0), (LIFT_1, THEME_CHORDS, LIFT),
                                    (LIFT_2, THEME_CHORDS, LIFT), (TURNAROUND, TURN_CHORDS, 0)):
        song.set_chords(bar, chords, shift)
    # The build's last chord is the dominant of the key it leads into.
    last_half = (BUILD_1[0] + BUILD_1[1]) * BAR_ROWS
    song.set_key(range(last_half - BAR_ROWS // 2, last_half), LIFT)

    # Opening: a crash on the tonic where the lead rests, so the song,
    # and every restart of it, starts on a full bar; the arpeggio follows,
    # and a line that moves by step answers it.
    bar = OPENING[0]
    write_crash(song, 0, LEAD_CH)
    write_lead(song, bar + 1, INTRO_ARPEGGIO, 22)
    write_lead(song, bar + 4, INTRO_LINE, 27)
    write_drums(song, bar, [BEAT, BEAT, BEAT_B, BEAT_16, BEAT_OPEN, BEAT_OPEN, BEAT_OPEN_B, FILL])
    write_pad(song, bar, 4)
    strike_chords(song, bar + 4, 4)
    write_arpeggio(song, bar + 4, [ARP_UP] * 4, 46)
    write_bass(song, bar, [BASS_DRIVE] * 4 + [BASS_DRIVE_B] * 3 + [BASS_RISE])

    bar = THEME_1[0]
    write_lead(song, bar, THEME_A, 30)
    write_drums(song, bar, [BEAT, BEAT, BEAT, BEAT_B, BEAT, BEAT_16, BEAT, FILL], 0.9)
    write_pad(song, bar, 4)
    write_stabs(song, bar + 4, [STABS, STABS_B, STABS], 60)
    write_pad(song, bar + 7, 1)
    write_bass(song, bar, [BASS_DRIVE] * 4 + [BASS_DRIVE_B] * 3 + [BASS_DRIVE])

    # The theme again, its echo answering from the right.
    bar = THEME_2[0]
    write_lead(song, bar, THEME_A2, 36)
    write_drums(song, bar, [BEAT_OPEN] * 3 + [BEAT_OPEN_B] + [BEAT_OPEN] * 3 + [FILL_UP])
    strike_chords(song, bar, 8, 56)
    write_echo(song, bar, THEME_A2, 30, 3)
    write_bass(song, bar, [BASS_DRIVE] * 2 + [BASS_SYNCO] * 2 + [BASS_DRIVE_B] * 3 + [BASS_RISE])

    # The bridge sits back: half-time bars and ghost notes under a stepping
    # line, the pluck in eighths with its hats between.
    bar = BRIDGE_1[0]
    write_lead(song, bar, BRIDGE, 30)
    write_drums(song, bar, [BEAT_BROKEN, BEAT_BROKEN, BEAT_HALF, BEAT_BROKEN_B,
                            BEAT_BROKEN, BEAT_BROKEN, BEAT_HALF_B, FILL], 0.85)
    strike_chords(song, bar, 8, 50)
    write_arpeggio(song, bar, [ARP_EIGHTHS] * 4 + [ARP_UP] * 4, 44)
    write_bass(song, bar, [BASS_SYNCO, BASS_SYNCO, BASS_LONG, BASS_SYNCO,
                           BASS_SYNCO, BASS_SYNCO, BASS_LONG, BASS_DRIVE], 0.9)

    # The theme in the low register, under a running arpeggio.
    bar = THEME_3[0]
    write_lead(song, bar, THEME_LOW, 38)
    write_drums(song, bar, [BEAT_B, BEAT, BEAT_16, BEAT_B, BEAT, BEAT_16, BEAT_B, FILL_UP])
    strike_chords(song, bar, 8, 50)
    write_arpeggio(song, bar, [ARP_UP] * 4 + [ARP_DOWN] * 4, 46)
    write_bass(song, bar, [BASS_DRIVE_B] * 4 + [BASS_SYNCO] * 3 + [BASS_RISE])

    # Breakdown: drums and bass out. The drum channel keeps only the crash
    # it opens with, ringing out; the bass channel plays the arpeggio; the
    # chords swell; the hats come back in its last two bars.
    bar = BREAK_1[0]
    write_drums(song, bar, [CRASH_BAR, REST, REST, REST, REST, REST, HATS_IN, HATS_IN_MORE])
    write_lead(song, bar, BREAKDOWN, 20)
    write_pad(song, bar, 8, swell=True)
    write_arpeggio(song, bar, [ARP_BREAK] * 8, 18, channel=BASS_CH)

    # The build: two chords a bar, up to the dominant of the lifted key.
    bar = BUILD_1[0]
    write_lead(song, bar, BUILD, 30)
    write_pad(song, bar, 4, 52)
    for b, (drums, bass, level) in enumerate(zip(BUILD_DRUMS, [BASS_LONG, BASS_LONG, BASS_DRIVE, BASS_RISE],
                                                 (0.6, 0.72, 0.86, 1.0))):
        write_drums(song, bar + b, [drums], level)
        write_bass(song, bar + b, [bass], level)

    # The last choruses, a tone up: a harmony under the lead, the drums
    # busier with a half-time bar among them, the bass pumping. The drum
    # channel opens on a crash and lets it ring.
    bar = LIFT_1[0]
    write_lead(song, bar, THEME_A, 42)
    write_drums(song, bar, [CRASH_BAR, BEAT_LIFT, BEAT_LIFT, BEAT_LIFT_HALF,
                            BEAT_LIFT_C, BEAT_LIFT_B, BEAT_LIFT_C, FILL])
    strike_chords(song, bar, 8, 60)
    write_harmony(song, bar, THEME_A, 42)
    write_bass(song, bar, [BASS_PUMP] * 4 + [BASS_PUMP_B] * 3 + [BASS_RISE])

    bar = LIFT_2[0]
    write_lead(song, bar, THEME_A2, 44)
    write_drums(song, bar, [BEAT_LIFT_C, BEAT_LIFT_B, BEAT_LIFT_HALF, BEAT_LIFT_B,
                            BEAT_LIFT_C, BEAT_LIFT, BEAT_LIFT_C, FILL_UP])
    strike_chords(song, bar, 8, 60)
    write_arpeggio(song, bar, [ARP_DOWN, ARP_UP] * 4, 50)
    write_bass(song, bar, [BASS_PUMP_B] * 4 + [BASS_DRIVE_B] * 3 + [BASS_RISE])

    # The turnaround, back in A and as full as the choruses, and growing:
    # stabs and the drums driving, the lead louder every two bars, then the
    # dominant held suspended over a snare roll and turned to its seventh,
    # which the restart resolves.
    bar = TURNAROUND[0]
    for b, volume in zip(range(0, 8, 2), (40, 43, 46, 49)):
        write_lead(song, bar + b, TURN[b:b + 2], volume)
    write_drums(song, bar, [BEAT_LIFT, BEAT_LIFT_B, BEAT_LIFT_C, BEAT_LIFT_B,
                            BEAT_LIFT, BEAT_LIFT_C, BEAT_DRIVE, FILL_BUILD])
    write_stabs(song, bar, [STABS, STABS_B] * 2, 56)
    write_stabs(song, bar + 4, [STABS, STABS_B], 62)
    write_pad(song, bar + 6, 2, 60)
    write_bass(song, bar, [BASS_PUMP] * 3 + [BASS_PUMP_B] * 3 + [BASS_DRIVE, BASS_RISE])

    # The song starts here on every reload, so it sets its own pace.
    song.effect(0, PAD_CH, modfile.SET_SPEED, SPEED)
    song.effect(0, BASS_CH, modfile.SET_SPEED, TEMPO)
    return song


def make_module_bytes() -> bytes:
    patterns = compose().patterns()
    module = modfile.Module(
        title=TITLE,
        samples=make_samples(),
        patterns=patterns,
        orders=list(range(len(patterns))),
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
