"""Writes 4-channel ProTracker "M.K." modules (31 sample slots).

The layout, all numbers big-endian:

    20 bytes    song title, zero padded
    31 x 30     sample headers: 22-byte name, length in words, finetune,
                volume 0..64, loop start in words, loop length in words
    1 + 1       song length (1..128) and the restart byte (127, unused)
    128         order list; entries past the song length are 0
    4           "M.K."
    1024 each   patterns: 64 rows x 4 channels x 4 bytes
    ...         sample data, signed 8-bit, in sample order

A cell packs the sample number (1..31, 0 = none) across the top nibbles of
bytes 0 and 2, the 12-bit Amiga period of the note in bytes 0..1, and the
effect and its parameter in the low nibble of byte 2 and in byte 3.

The writer refuses anything players disagree about rather than writing it:
odd sample lengths, loops of 2 words or less (libmikmod does not loop those),
unused trailing patterns, order entries that name no pattern.

encode_s3m writes the same song as a ScreamTracker 3 module, whose samples
may be far longer than a MOD's 128 KiB: see its own comment for the layout.
"""

from dataclasses import dataclass, field
from typing import List, Optional, Sequence

ROWS = 64
CHANNELS = 4
SAMPLE_SLOTS = 31
MAX_SAMPLE_BYTES = 0xFFFF * 2

# Amiga periods at finetune 0, C-1 .. B-3: the three octaves every
# ProTracker player knows. Index 0 is C-1.
PERIODS = (
    856, 808, 762, 720, 678, 640, 604, 570, 538, 508, 480, 453,
    428, 404, 381, 360, 339, 320, 302, 285, 269, 254, 240, 226,
    214, 202, 190, 180, 170, 160, 151, 143, 135, 127, 120, 113,
)
NOTE_NAMES = ("C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-")

# PAL Amiga clock / 2: a note at period p plays its sample at this / p Hz.
PAL_RATE_NUMERATOR = 3546895

# The effects the tools use; the cell takes any of the 16 as a plain number.
ARPEGGIO = 0x0  # 0xy: the note, then x and y semitones up, one tick each in turn
TONE_PORTAMENTO = 0x3  # 3xx: slide to the cell's note by xx period units a tick
VIBRATO = 0x4  # 4xy: speed x, depth y; 400 goes on with the last ones
VIBRATO_VOLUME_SLIDE = 0x6  # vibrato goes on while the volume slides as Axy
VOLUME_SLIDE = 0xA  # Axy: up x or down y per tick, after the first tick
SET_VOLUME = 0xC
PATTERN_BREAK = 0xD  # from the last order position: the song ends
SET_SPEED = 0xF  # 1..31 ticks per row; 32..255 sets the tempo in BPM
EXTENDED = 0xE  # Exy: sub-effect x with y
RETRIGGER = 0x9  # E9y: strike the note again every y ticks


def note_index(name: str) -> int:
    """'C-1' -> 0, 'A#2' -> 22, 'B-3' -> 35."""
    if len(name) != 3 or name[:2] not in NOTE_NAMES or name[2] not in "123":
        raise ValueError(f"not a ProTracker note: {name!r}")
    return NOTE_NAMES.index(name[:2]) + 12 * (int(name[2]) - 1)


def note_name(index: int) -> str:
    if not 0 <= index < len(PERIODS):
        raise ValueError(f"note index {index} is outside C-1..B-3")
    return NOTE_NAMES[index % 12] + str(index // 12 + 1)


def period(index: int) -> int:
    note_name(index)  # range check
    return PERIODS[index]


def playback_rate(index: int) -> float:
    """Hz at which a sample plays at this note on a PAL Amiga."""
    return PAL_RATE_NUMERATOR / period(index)


@dataclass
class Sample:
    """Signed 8-bit sample, or 16-bit little-endian for an S3M file. Loop
    given in bytes; loop_length 0 means no loop."""

    name: str
    data: bytes
    volume: int = 64
    loop_start: int = 0
    loop_length: int = 0
    finetune: int = 0
    bits: int = 8

    def check(self, max_bytes: int = MAX_SAMPLE_BYTES) -> None:
        if len(self.name) > 22 or not self.name.isascii():
            raise ValueError(f"sample name must be up to 22 ASCII characters: {self.name!r}")
        if self.bits != 8 and (self.bits != 16 or max_bytes == MAX_SAMPLE_BYTES):
            raise ValueError(f"{self.name}: {self.bits}-bit samples do not fit this format")
        if len(self.data) % 2 or len(self.data) > max_bytes:
            raise ValueError(f"{self.name}: length {len(self.data)} is not a whole number of words")
        if not 0 <= self.volume <= 64:
            raise ValueError(f"{self.name}: volume {self.volume} outside 0..64")
        if not 0 <= self.finetune <= 15:
            raise ValueError(f"{self.name}: finetune {self.finetune} outside 0..15")
        if self.loop_length:
            if self.loop_start % 2 or self.loop_length % 2:
                raise ValueError(f"{self.name}: loop must start and end on a word")
            if self.loop_length <= 4:
                raise ValueError(f"{self.name}: a loop of 2 words or less does not loop in libmikmod")
            if self.loop_start + self.loop_length > len(self.data):
                raise ValueError(f"{self.name}: loop runs past the end of the sample")
        elif self.loop_start:
            raise ValueError(f"{self.name}: loop start set without a loop")


@dataclass
class Cell:
    """One channel of one row. note is a note index (0 = C-1) or None."""

    note: Optional[int] = None
    sample: int = 0
    effect: int = 0
    param: int = 0

    def encode(self) -> bytes:
        if not 0 <= self.sample <= SAMPLE_SLOTS:
            raise ValueError(f"sample number {self.sample} outside 0..31")
        if not (0 <= self.effect <= 0xF and 0 <= self.param <= 0xFF):
            raise ValueError(f"bad effect {self.effect:X}{self.param:02X}")
        p = 0 if self.note is None else period(self.note)
        return bytes((
            (self.sample & 0xF0) | (p >> 8),
            p & 0xFF,
            ((self.sample & 0x0F) << 4) | self.effect,
            self.param,
        ))


def empty_pattern() -> List[List[Cell]]:
    """rows[row][channel], all empty."""
    return [[Cell() for _ in range(CHANNELS)] for _ in range(ROWS)]


@dataclass
class Module:
    title: str
    samples: List[Sample]
    patterns: List[List[List[Cell]]]
    orders: List[int] = field(default_factory=list)

    def check(self, max_sample_bytes: int = MAX_SAMPLE_BYTES) -> None:
        if len(self.title) > 20 or not self.title.isascii():
            raise ValueError(f"title must be up to 20 ASCII characters: {self.title!r}")
        if len(self.samples) > SAMPLE_SLOTS:
            raise ValueError("more than 31 samples")
        for s in self.samples:
            s.check(max_sample_bytes)
        if not 1 <= len(self.orders) <= 128:
            raise ValueError(f"song length {len(self.orders)} outside 1..128")
        if any(not 0 <= o < len(self.patterns) for o in self.orders):
            raise ValueError("order list names a pattern that does not exist")
        # Players count patterns from the order list, so a pattern past the
        # highest one used would shift every sample's file offset.
        if max(self.orders) + 1 != len(self.patterns):
            raise ValueError("patterns past the highest one in the order list")
        for rows in self.patterns:
            if len(rows) != ROWS or any(len(r) != CHANNELS for r in rows):
                raise ValueError("a pattern must have 64 rows of 4 channels")
            for r in rows:
                for c in r:
                    if c.sample > len(self.samples):
                        raise ValueError(f"cell uses empty sample slot {c.sample}")


def _text(s: str, size: int) -> bytes:
    return s.encode("ascii").ljust(size, b"\0")


def _sample_header(s: Optional[Sample]) -> bytes:
    if s is None:
        # An empty slot still carries the "no loop" loop length of 1 word.
        return bytes(22) + bytes((0, 0, 0, 0, 0, 0, 0, 1))
    words = len(s.data) // 2
    start, length = (s.loop_start // 2, s.loop_length // 2) if s.loop_length else (0, 1)
    return (_text(s.name, 22) + words.to_bytes(2, "big") + bytes((s.finetune, s.volume))
            + start.to_bytes(2, "big") + length.to_bytes(2, "big"))


def encode(module: Module) -> bytes:
    """The whole file. Raises ValueError for anything players would disagree about."""
    module.check()
    slots: Sequence[Optional[Sample]] = list(module.samples) + [None] * (SAMPLE_SLOTS - len(module.samples))
    out = bytearray(_text(module.title, 20))
    for s in slots:
        out += _sample_header(s)
    out += bytes((len(module.orders), 127))
    out += bytes(module.orders).ljust(128, b"\0")
    out += b"M.K."
    for rows in module.patterns:
        for r in rows:
            for c in r:
                out += c.encode()
    for s in module.samples:
        out += s.data
    return bytes(out)


# An S3M file places each part at a multiple of 16 bytes and finds it by that
# multiple: two bytes of it for the instruments and patterns, three for the
# sample data, which may thus start anywhere below 256 MiB.
S3M_MAX_SAMPLE_OFFSET = 16 << 24
# The channel settings of the four channels: left 1, right 1, right 2, left 2,
# the sides libmikmod gives a MOD's channels; no more channels after them.
S3M_CHANNELS = bytes((0, 8, 9, 1)) + bytes((255,)) * 28
S3M_C4_RATE = 8363  # Hz at which an S3M sample plays its C-4, a MOD's C-2
S3M_SET_SPEED, S3M_PATTERN_BREAK, S3M_SET_TEMPO = 1, 3, 20  # commands A, C and T


def _s3m_cell(channel: int, cell: Cell) -> bytes:
    """One channel of a row, packed: a flag byte naming the channel and what
    follows (note and instrument, volume, command and its value), then those."""
    flag, out = channel, bytearray()
    if cell.note is not None or cell.sample:
        flag |= 0x20
        # MOD octaves 1..3 are S3M octaves 3..5, a semitone in the low nibble.
        note = 255 if cell.note is None else (cell.note // 12 + 3) << 4 | cell.note % 12
        out += bytes((note, cell.sample))
    if cell.effect == SET_VOLUME:
        flag |= 0x40
        out += bytes((min(cell.param, 64),))
    elif cell.effect == SET_SPEED:
        flag |= 0x80
        out += bytes((S3M_SET_SPEED if cell.param < 32 else S3M_SET_TEMPO, cell.param))
    elif cell.effect == PATTERN_BREAK:
        flag |= 0x80
        out += bytes((S3M_PATTERN_BREAK, cell.param))
    elif cell.effect or cell.param:
        raise ValueError(f"effect {cell.effect:X}{cell.param:02X} has no S3M form here")
    return bytes((flag,)) + bytes(out) if flag != channel else b""


def _s3m_pattern(rows) -> bytes:
    packed = bytearray()
    for r in rows:
        for channel, cell in enumerate(r):
            packed += _s3m_cell(channel, cell)
        packed.append(0)  # the row ends
    return (len(packed) + 2).to_bytes(2, "little") + bytes(packed)


def _align(out: bytearray) -> int:
    """Pads out to the next multiple of 16 and returns that multiple's index."""
    out += bytes(-len(out) % 16)
    return len(out) // 16


def encode_s3m(module: Module) -> bytes:
    """The same song as an S3M file, its samples signed, 8-bit or 16-bit, and
    of any length whose data still starts below 256 MiB. The layout, all numbers
    little-endian: a 96-byte header (title, 0x1A, type 16, the counts of
    orders, instruments and patterns, the tracker, the sample format,
    "SCRM", the global volume, speed 6 and tempo 125 to start with, the
    channel settings), the order list ended by 255, a two-byte pointer to
    each instrument and each pattern, each 80-byte instrument (its sample's
    three-byte pointer, length, loop, volume, flags, C-4 rate, name and
    "SCRS"), each pattern (its length, then packed rows), then the samples."""
    module.check(max_sample_bytes=S3M_MAX_SAMPLE_OFFSET)
    orders = bytes(module.orders) + b"\xff"
    if len(orders) % 2:
        orders += b"\xff"  # an even count, as ScreamTracker keeps it
    header = bytearray(_text(module.title, 28) + bytes((0x1A, 16, 0, 0)))
    for count in (len(orders), len(module.samples), len(module.patterns)):
        header += count.to_bytes(2, "little")
    # ScreamTracker 3.20 (which libmikmod holds to no 64000-byte sample limit), signed samples.
    header += (0).to_bytes(2, "little") + (0x1320).to_bytes(2, "little") + (1).to_bytes(2, "little")
    header += b"SCRM" + bytes((64, 6, 125, 0xB0, 0, 0)) + bytes(10) + S3M_CHANNELS
    out = bytearray(header + orders)
    pointers_at = len(out)
    out += bytes(2 * (len(module.samples) + len(module.patterns)))
    instruments_at = []
    for _ in module.samples:
        instruments_at.append(_align(out))
        out += bytes(80)
    patterns_at = []
    for rows in module.patterns:
        patterns_at.append(_align(out))
        out += _s3m_pattern(rows)
    for number, sample in enumerate(module.samples):
        segment = _align(out)
        if segment >= 1 << 24:
            raise ValueError(f"{sample.name}: its data would start past 256 MiB")
        out += sample.data
        # Lengths and loops count sample frames, two bytes each at 16 bits.
        width = sample.bits // 8
        start, end = sample.loop_start // width, (sample.loop_start + sample.loop_length) // width
        flags = (1 if sample.loop_length else 0) | (4 if sample.bits == 16 else 0)
        instrument = (bytes((1,)) + bytes(12) + bytes((segment >> 16,))
                      + (segment & 0xFFFF).to_bytes(2, "little")
                      + (len(sample.data) // width).to_bytes(4, "little")
                      + start.to_bytes(4, "little") + end.to_bytes(4, "little")
                      + bytes((sample.volume, 0, 0, flags))
                      + S3M_C4_RATE.to_bytes(4, "little") + bytes(12)
                      + _text(sample.name, 28) + b"SCRS")
        at = 16 * instruments_at[number]
        out[at:at + 80] = instrument
    for index, segment in enumerate(instruments_at + patterns_at):
        out[pointers_at + 2 * index:pointers_at + 2 * index + 2] = segment.to_bytes(2, "little")
    return bytes(out)


def to_bytes(values: Sequence[int]) -> bytes:
    """Signed 8-bit values (-128..127) as sample data."""
    return bytes(v & 0xFF for v in values)
