#!/usr/bin/python3
"""Measures a module as the intro plays it, and draws its spectrograms.

The module is rendered by tools/render_module.cpp, which CMake builds with
the tests against the intro's own music library: libmikmod with the intro's
settings, twice over, the second time started by the intro's own restart;
again without interpolation, to show what it takes away; and each channel
alone. Every figure of sound is taken from that audio, every figure of the
score (the lead's moves, the bass's volumes) from the patterns.

    tools/measure_module.py [--module FILE] [--pictures PREFIX] [--renderer PATH]
                            [--no-interpolation] [--check]

prints a Markdown table of figures with the aims they are held to, and one
of the channels each played alone; with --check it fails unless every aim is
met. --no-interpolation measures the module as mixed from each sample's
nearest point. With --pictures it also writes PREFIX-song.png (the whole
song), PREFIX-restart.png (the seconds around the restart) and
PREFIX-breakdown.png (the song's quietest 14 s, with and without
interpolation). Without --renderer it builds the renderer in build/
(--build-dir) first. `tools/setup music` installs what it needs: cmake,
g++, the libraries the intro's music builds against, python3-numpy,
python3-matplotlib, python3-pil, and openmpt123 for a second opinion on the
length.
"""

import argparse
import pathlib
import re
import subprocess
import sys
import tempfile
from typing import List, Optional, Sequence, Tuple

import numpy as np

from modfile import PERIODS

TOOLS = pathlib.Path(__file__).resolve().parent
ROOT = TOOLS.parent
RATE = 44100
FULL_SCALE = 32768.0

# A second that matches earlier audio this closely (the difference's energy
# against the second's own) is heard as the same audio again.
REPEAT_RESIDUAL_DB = -20.0
# Below this a second is silence, which repeats trivially and is left out.
SILENT_DBFS = -60.0
BANDS = ((100, 600), (600, 3000), (3000, 8000))


def built_renderer(build_dir: pathlib.Path) -> pathlib.Path:
    """tools/render_module built by CMake in build_dir (configured there
    with the tests if it is not yet), so that it is built from the music
    library's own list of sources."""
    if not (build_dir / "CMakeCache.txt").exists():
        subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir), "-DSUMBRIA_TESTS=ON"], check=True,
                       stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build_dir), "--target", "render_module", "-j4"], check=True,
                   stdout=subprocess.DEVNULL)
    return build_dir / "tools" / "render_module"


def render(renderer: pathlib.Path, module: pathlib.Path, folder: pathlib.Path, songs: int = 2,
           interpolate: bool = True):
    """(16-bit stereo frames, the frames at which each song began, and its
    end); without interpolate, each frame from a sample's nearest point."""
    raw = folder / "render.raw"
    run = subprocess.run([str(renderer), *([] if interpolate else ["--no-interpolation"]), str(module), str(songs),
                          str(raw)], capture_output=True, text=True)
    if run.returncode:
        raise SystemExit(f"render_module failed: {run.stderr}")
    marks = [int(v) for v in run.stdout.split()]
    pcm = np.fromfile(raw, dtype="<i2").reshape(-1, 2)
    return pcm, marks


# ------------------------------------------------------------ the module

def read_module(data: bytes) -> dict:
    """Sample headers and, in play order, every row's four cells as
    (sample, period, effect, parameter), with the frame each row starts at
    when libmikmod mixes at RATE: a tick lasts RATE * 125 / (tempo * 50)
    frames, rounded down, as its mixer counts it."""
    samples = []
    offset = 1084 + 1024 * (max(data[952:952 + data[950]]) + 1)
    for i in range(31):
        h = data[20 + 30 * i: 50 + 30 * i]
        length = 2 * int.from_bytes(h[22:24], "big")
        samples.append({"name": h[:22].rstrip(b"\0").decode("ascii", "replace"), "offset": offset,
                        "length": length, "volume": h[25], "loop_start": 2 * int.from_bytes(h[26:28], "big"),
                        "loop_length": 2 * int.from_bytes(h[28:30], "big")})
        offset += length
    rows, frame, speed, tempo = [], 0, 6, 125
    for position in range(data[950]):
        pattern = data[952 + position]
        for r in range(64):
            cells = []
            for c in range(4):
                b = data[1084 + 1024 * pattern + 16 * r + 4 * c: 1088 + 1024 * pattern + 16 * r + 4 * c]
                cells.append(((b[0] & 0xF0) | (b[2] >> 4), ((b[0] & 0x0F) << 8) | b[1], b[2] & 0x0F, b[3]))
            for _, _, effect, param in cells:
                if effect == 0xF and param:
                    speed, tempo = (param, tempo) if param < 32 else (speed, param)
            rows.append({"frame": frame, "cells": cells})
            frame += speed * (RATE * 125 // (tempo * 50))
    return {"samples": samples, "rows": rows, "end": frame, "patterns": max(data[952:952 + data[950]]) + 1}


def named(module: dict, words: Sequence[str]) -> List[int]:
    """Sample numbers whose names hold any of the words."""
    return [i + 1 for i, s in enumerate(module["samples"]) if s["length"] and any(w in s["name"] for w in words)]


def only(data: bytes, module: dict, keep: Sequence[int]) -> bytes:
    """The module with every sample but `keep` silent: the same song, the
    same notes cutting each other, only those sounds heard."""
    out = bytearray(data)
    for number, s in enumerate(module["samples"], 1):
        if number not in keep:
            out[s["offset"]: s["offset"] + s["length"]] = bytes(s["length"])
    return bytes(out)


def channel_only(data: bytes, module: dict, keep: int) -> bytes:
    """The module with every channel but `keep` emptied, save the effects
    that set the song's pace and length: that channel alone, in time."""
    out = bytearray(data)
    for pattern in range(module["patterns"]):
        for row in range(64):
            for channel in range(4):
                at = 1084 + 1024 * pattern + 16 * row + 4 * channel
                if channel != keep:
                    effect = out[at + 2] & 0x0F
                    out[at:at + 3] = bytes((0, 0, effect if effect in (0xB, 0xD, 0xF) else 0))
                    if effect not in (0xB, 0xD, 0xF):
                        out[at + 3] = 0
    return bytes(out)


def channel_of(module: dict, numbers: Sequence[int]) -> int:
    """The channel that strikes the most notes with these samples."""
    counts = [0] * 4
    for _, c in strikes(module, numbers):
        counts[c] += 1
    return max(range(4), key=lambda c: counts[c])


def strikes(module: dict, numbers: Sequence[int]):
    """(row index, channel) of every note struck with one of the samples."""
    for i, row in enumerate(module["rows"]):
        for c, (sample, period, effect, _) in enumerate(row["cells"]):
            if sample in numbers and period and effect != 0x3:
                yield i, c


def next_note(module: dict, index: int, channel: int) -> int:
    """The frame of the next note on the channel after row `index`, or the song's end."""
    for row in module["rows"][index + 1:]:
        if row["cells"][channel][1]:
            return row["frame"]
    return module["end"]


# ------------------------------------------------------------ the audio

def db(power: float) -> float:
    return 10 * np.log10(max(power, 1e-20))


def rms_dbfs(x: np.ndarray) -> float:
    return db(float(np.mean(np.square(x.astype(np.float64) / FULL_SCALE))))


def window_levels(mono: np.ndarray, size: int, hop: int) -> np.ndarray:
    """RMS in dBFS of every window of `size` frames, one every `hop`."""
    power = np.square(mono.astype(np.float64) / FULL_SCALE)
    total = np.concatenate(([0.0], np.cumsum(power)))
    starts = np.arange(0, len(mono) - size + 1, hop)
    mean = (total[starts + size] - total[starts]) / size
    return 10 * np.log10(np.maximum(mean, 1e-20))


def repeated_share(song: np.ndarray) -> tuple:
    """Of the song's whole seconds that are not silence, how many repeat
    audio heard at least a second earlier, sample for sample (to within
    REPEAT_RESIDUAL_DB), wherever it started. Searched at 11025 Hz: four
    frames averaged, both channels."""
    decimate = 4
    n = len(song) // decimate * decimate
    x = song[:n].astype(np.float64).reshape(-1, decimate, 2).mean(axis=1) / FULL_SCALE
    second = RATE // decimate
    # Left and right as one complex signal: the real part of its
    # correlation with a second is the sum of both channels' correlations.
    z = x[:, 0] + 1j * x[:, 1]
    # The song in overlapping blocks, each transformed once: a block of
    # BLOCK frames gives the correlation at `hop` offsets of a second's
    # length, and the blocks' offsets follow on from each other.
    block = 1 << 16
    hop = block - second + 1
    firsts = range(0, len(z), hop)
    spectra = np.fft.fft(np.stack([np.pad(z[f:f + block], (0, block - len(z[f:f + block]))) for f in firsts]),
                         axis=1)
    energy = np.concatenate(([0.0], np.cumsum(np.sum(np.square(x), axis=1))))
    repeated = counted = 0
    for k in range(len(x) // second):
        t = k * second
        w = x[t:t + second]
        own = float(np.sum(np.square(w)))
        if 10 * np.log10(max(own / (2 * second), 1e-20)) < SILENT_DBFS:
            continue
        counted += 1
        latest = t - second  # a match must lie wholly before the second
        if latest < 0:
            continue
        kernel = np.fft.fft(np.conj(z[t:t + second][::-1]), block)
        needed = latest // hop + 1
        dot = np.fft.ifft(spectra[:needed] * kernel, axis=1).real
        # Row b's dot[o + second - 1] is the inner product of w with
        # x[s:s + second] for s = b * hop + o.
        inner = dot[:, second - 1:second - 1 + hop].reshape(-1)[:latest + 1]
        s = np.arange(0, latest + 1)
        earlier = energy[s + second] - energy[s]
        residual = own + earlier - 2 * inner
        if db(float(residual.min())) - db(own) <= REPEAT_RESIDUAL_DB:
            repeated += 1
    return repeated, counted


def band_balance(song: np.ndarray) -> list:
    """Left minus right energy in dB in each band of BANDS."""
    spectrum = [np.abs(np.fft.rfft(song[:, c].astype(np.float64))) ** 2 for c in range(2)]
    freqs = np.fft.rfftfreq(len(song), 1 / RATE)
    out = []
    for low, high in BANDS:
        inside = (freqs >= low) & (freqs < high)
        out.append(db(float(spectrum[0][inside].sum())) - db(float(spectrum[1][inside].sum())))
    return out


def share(audio: np.ndarray, low: float, high: float) -> float:
    """The part of the audio's power between low and high Hz."""
    mono = audio.astype(np.float64).mean(axis=1)
    spectrum = np.abs(np.fft.rfft(mono)) ** 2
    freqs = np.fft.rfftfreq(len(mono), 1 / RATE)
    return float(spectrum[(freqs >= low) & (freqs < high)].sum() / spectrum[freqs > 0].sum())


# A figure: what is measured, its value as printed, the aim it is held to
# ("" for none) and whether it meets it (None without an aim).
Figure = Tuple[str, str, str, Optional[bool]]


def figure(name: str, value: str, aim: str = "", ok: Optional[bool] = None) -> Figure:
    return name, value, aim, ok


def lead_notes(module: dict, leads: Sequence[int], channel: int) -> list:
    """The lead's notes on its channel in play order, each a dict of the row
    it starts on, its pitch (a period's index, in semitones), its length in
    rows (to the next note, a volume of 0, another sound on the channel or
    the song's end) and whether its volume slides down while it holds."""
    rows = module["rows"]
    index = {p: i for i, p in enumerate(PERIODS)}
    notes: list = []
    sample = 0
    for i, row in enumerate(rows):
        number, period, effect, param = row["cells"][channel]
        sample = number or sample
        ends = period or (effect == 0xC and param == 0)
        if notes and "length" not in notes[-1] and ends:
            notes[-1]["length"] = i - notes[-1]["row"]
        if period and sample in leads:
            notes.append({"row": i, "pitch": index.get(period, 0), "fades": False, "after_rest": False})
            if len(notes) > 1 and notes[-2]["row"] + notes[-2].get("length", i - notes[-2]["row"]) < i:
                notes[-1]["after_rest"] = True
        elif notes and "length" not in notes[-1] and effect in (0xA, 0x6) and param and param >> 4 == 0:
            notes[-1]["fades"] = True
    if notes and "length" not in notes[-1]:
        notes[-1]["length"] = len(rows) - notes[-1]["row"]
    return notes


def melody(module: dict) -> list:
    """How the lead moves and breathes, from the patterns."""
    leads = named(module, ["lead"])
    if not leads:
        return []
    channel = channel_of(module, leads)
    notes = lead_notes(module, leads, channel)
    moves = [abs(b["pitch"] - a["pitch"]) for a, b in zip(notes, notes[1:])]
    steps = sum(1 <= m <= 2 for m in moves)
    leaps = sum(m >= 3 for m in moves)
    same = sum(m == 0 for m in moves)
    short = sum(n["length"] <= 2 for n in notes)
    held = [n for n in notes if n["length"] >= 8]
    fading = sum(n["fades"] for n in held)
    return [
        figure(f"lead (channel {channel}): notes, and moves to the next by step, by leap, to the same note",
               f"{len(notes)}: {steps} steps, {leaps} leaps, {same} the same",
               "at least as many steps as leaps", steps >= leaps),
        figure("lead: notes of two rows or less", f"{short} of {len(notes)}"),
        figure("lead: held phrase ends (8 rows or more) that fade", f"{fading} of {len(held)} held notes",
               "at least 16", fading >= 16),
    ]


def harmonics_db(loop: np.ndarray, count: int) -> list:
    """The loop's first `count` harmonics against its fundamental, in dB;
    the loop holds one cycle."""
    spectrum = np.abs(np.fft.rfft(loop.astype(np.float64)))
    return [20 * np.log10(max(spectrum[k], 1e-9) / spectrum[1]) for k in range(2, count + 2)]


def bass_figures(data: bytes, module: dict) -> list:
    """The bass's sustain and its dynamics, from the file."""
    bass = named(module, ["bass"])
    if not bass:
        return []
    s = module["samples"][bass[0] - 1]
    raw = np.frombuffer(data[s["offset"] + s["loop_start"]: s["offset"] + s["loop_start"] + s["loop_length"]],
                        dtype=np.int8)
    overtones = harmonics_db(raw, 3)
    rows = [figure("bass loop: harmonics 2, 3 and 4 against the fundamental",
                   ", ".join(f"{h:.1f}" for h in overtones) + " dB", "each 6 dB under or more",
                   max(overtones) <= -6.0)]
    channel = channel_of(module, bass)
    on, off = [], []
    for i, row in enumerate(module["rows"]):
        number, period, effect, param = row["cells"][channel]
        if period and number in bass:
            volume = param if effect == 0xC else s["volume"]
            (on if i % 4 == 0 else off).append(volume)
    if on and off:
        drop = 20 * np.log10(np.mean(off) / np.mean(on))
        rows.append(figure("bass: notes off the beat against those on it (mean volume)",
                           f"{np.mean(off):.0f} against {np.mean(on):.0f} ({drop:+.1f} dB)",
                           "within 1.5 dB", drop >= -1.5))
    return rows


def writing(module: dict) -> list:
    """Figures of the score itself: its effects and its dynamics."""
    cells = [c for row in module["rows"] for c in row["cells"]]
    effects = sorted({f"{e:X}" if e != 0xE else f"E{p >> 4:X}" for _, _, e, p in cells if e or p})
    struck = [c for c in cells if c[1]]
    loud = sum(e == 0xC for _, _, e, _ in struck)
    return [figure("effects used", " ".join(effects)),
            figure("notes that carry their own volume", f"{100 * loud / len(struck):.0f} % ({loud} of {len(struck)})")]


def sounds(renderer, data: bytes, module: dict, folder: pathlib.Path, interpolate: bool) -> list:
    """Figures for single sounds, each heard alone in its own render."""
    rows = []

    def alone(numbers):
        path = folder / "alone.mod"
        path.write_bytes(only(data, module, numbers))
        pcm, marks = render(renderer, path, folder, songs=1, interpolate=interpolate)
        return pcm[:marks[1]]

    bass = named(module, ["bass"])
    if bass:
        rows.append(figure("bass alone: power under 200 Hz", f"{100 * share(alone(bass), 0, 200):.0f} %"))
    hats = named(module, ["hat"])
    if hats:
        rows.append(figure("hats alone: power above 8 kHz", f"{100 * share(alone(hats), 8000, RATE):.0f} %"))
    crashes = named(module, ["crash"])
    if crashes:
        rings = [(next_note(module, i, c) - module["rows"][i]["frame"]) / RATE for i, c in strikes(module, crashes)]
        cut = sum(r < 1.0 for r in rings)
        rows.append(figure("crash: shortest ring before its channel's next note",
                           f"{min(rings):.2f} s ({cut} of {len(rings)} cut within 1 s)"))
    pads = named(module, ["chord"])
    if pads:
        audio = alone(pads).astype(np.float64).mean(axis=1)
        worst = 0.0
        for i, c in strikes(module, pads):
            start, end = module["rows"][i]["frame"] + RATE // 10, next_note(module, i, c) - RATE // 50
            later = module["rows"][i + 1: i + 1 + (end - start) // 4000]
            if end - start < RATE or any(r["cells"][c][2] in (0xA, 0x5, 0x6, 0xC) for r in later):
                continue  # too short to judge, or its volume is moved on purpose
            levels = window_levels(audio[start:end], RATE // 20, RATE // 100)
            worst = max(worst, float(levels.max() - levels.min()))
        rows.append(figure("pads alone: largest level swing inside a held chord of 1 s or more", f"{worst:.1f} dB"))
    return rows


def channels(renderer, data: bytes, module: dict, folder: pathlib.Path, interpolate: bool) -> tuple:
    """Each channel played alone: the table's rows, and a figure for the
    bass's channel against the others."""
    table = []
    levels = []
    for channel in range(4):
        path = folder / "channel.mod"
        path.write_bytes(channel_only(data, module, channel))
        smooth, marks = render(renderer, path, folder, songs=1)
        plain, _ = render(renderer, path, folder, songs=1, interpolate=False)
        song = (smooth if interpolate else plain)[:marks[1]]
        counts = {}
        for i, c in strikes(module, range(1, 32)):
            if c == channel:
                number = module["rows"][i]["cells"][c][0]
                counts[number] = counts.get(number, 0) + 1
        sounds_of = sorted(counts, key=lambda n: -counts[n])[:3]
        names = ", ".join(module["samples"][n - 1]["name"] for n in sounds_of)
        level = rms_dbfs(song.astype(np.float64).mean(axis=1))
        levels.append(level)
        side = "left" if channel in (0, 3) else "right"
        table.append((f"{channel} ({side})", names, f"{level:.1f} dBFS",
                      f"{db(share(smooth[:marks[1]], 15000, RATE)):.1f} dB",
                      f"{db(share(plain[:marks[1]], 15000, RATE)):.1f} dB"))
    rows = []
    bass = named(module, ["bass"])
    if bass:
        channel = channel_of(module, bass)
        others = float(np.median([v for c, v in enumerate(levels) if c != channel]))
        rows.append(figure(f"bass's channel ({channel}) alone against the others' median, each alone",
                           f"{levels[channel]:.1f} against {others:.1f} dBFS ({levels[channel] - others:+.1f} dB)",
                           "within 3 dB", abs(levels[channel] - others) <= 3.0))
    return table, rows


def openmpt_seconds(module: pathlib.Path):
    try:
        run = subprocess.run(["openmpt123", "--info", str(module)], capture_output=True, text=True,
                             timeout=60)
    except FileNotFoundError:
        return None
    found = re.search(r"Duration\.+: (\d+):(\d+(?:\.\d+)?)", run.stdout + run.stderr)
    return int(found.group(1)) * 60 + float(found.group(2)) if found else None


def measure(pcm: np.ndarray, marks: list, module: pathlib.Path) -> list:
    """The figures of the whole render: the song, the restart, the mix."""
    start, restart, end = marks
    song = pcm[start:restart]
    mono = song.astype(np.float64).mean(axis=1)
    seconds = (restart - start) / RATE
    rows = [figure("length, libmikmod", f"{seconds:.2f} s", "at least 120 s", seconds >= 120)]
    other = openmpt_seconds(module)
    if other is not None:
        off = 100 * (other - seconds) / seconds
        rows.append(figure("length, openmpt123", f"{other:.2f} s ({off:+.2f} %)", "within 2 % of libmikmod's",
                           abs(off) <= 2))
    repeated, counted = repeated_share(song)
    rows.append(figure("seconds that repeat earlier audio literally",
                       f"{100 * repeated / counted:.1f} % ({repeated} of {counted})", "at most 15 %",
                       repeated <= 0.15 * counted))
    levels = window_levels(mono, 3 * RATE, RATE // 2)
    p10, p95 = np.percentile(levels, [10, 95])
    rows.append(figure("3 s loudness spread, 10th to 95th percentile", f"{p95 - p10:.1f} dB", "at least 4 dB",
                       p95 - p10 >= 4))
    whole = pcm.astype(np.float64).mean(axis=1)
    near = whole[restart - 3 * RATE // 2: restart + 3 * RATE // 2]
    quietest = window_levels(near, RATE // 20, RATE // 100).min()
    rows.append(figure("quietest 50 ms within 1.5 s of the restart",
                       f"{quietest:.1f} dBFS" if quietest > -150 else "digital silence", "above -40 dBFS",
                       quietest > -40))
    around = rms_dbfs(whole[restart - RATE // 4: restart + RATE // 4])
    body = float(np.median(window_levels(mono, RATE // 2, RATE // 2)))
    rows.append(figure("500 ms around the restart against the body (median 500 ms)",
                       f"{around:.1f} against {body:.1f} dBFS ({around - body:+.1f} dB)", "within 6 dB",
                       abs(around - body) <= 6))
    stretches = window_levels(mono, 20 * RATE, RATE)
    last = rms_dbfs(mono[-20 * RATE:])
    louder = float(np.percentile(stretches, 75))
    rows.append(figure("last 20 s before the restart against the song's louder stretches (75th percentile of 20 s)",
                       f"{last:.1f} against {louder:.1f} dBFS ({last - louder:+.1f} dB)", "at most 1 dB under",
                       last >= louder - 1))
    for (low, high), diff in zip(BANDS, band_balance(song)):
        rows.append(figure(f"left minus right, {low}-{high} Hz", f"{diff:+.1f} dB", "within 4 dB", abs(diff) <= 4))
    clipped = int(np.count_nonzero((pcm >= 32767) | (pcm <= -32768)))
    rows.append(figure("clipped samples", f"{clipped}", "none", clipped == 0))
    rows.append(figure("peak", f"{db(float(np.max(np.abs(pcm.astype(np.float64)))) ** 2 / FULL_SCALE ** 2):.1f} dBFS"))
    rows.append(figure("RMS of the whole song", f"{rms_dbfs(mono):.1f} dBFS"))
    return rows


def haze(pcm: np.ndarray, plain: np.ndarray, marks: list) -> list:
    """What interpolation takes away: the power above 15 kHz, where little
    but the mirror images of resampled samples lies."""
    start, restart, _ = marks
    with_it = db(share(pcm[start:restart], 15000, RATE))
    without = db(share(plain[start:restart], 15000, RATE))
    return [figure("power above 15 kHz, of the song's: interpolated (the intro's mixer), nearest point",
                   f"{with_it:.1f} dB, {without:.1f} dB ({without - with_it:+.1f} dB without)")]


def spectrogram(ax, mono: np.ndarray, offset: float, fft: int, hop: int, linear: bool = False) -> None:
    window = np.hanning(fft)
    count = (len(mono) - fft) // hop + 1
    frames = np.lib.stride_tricks.as_strided(mono, (count, fft), (mono.strides[0] * hop, mono.strides[0]))
    power = np.abs(np.fft.rfft(frames * window, axis=1)) ** 2
    level = 10 * np.log10(np.maximum(power / (np.sum(window) / 2 * FULL_SCALE) ** 2, 1e-12))
    freqs = np.fft.rfftfreq(fft, 1 / RATE)
    times = offset + (np.arange(count) * hop + fft / 2) / RATE
    ax.pcolormesh(times, freqs[1:], level[:, 1:].T, shading="nearest", cmap="magma", vmin=-100, vmax=-10,
                  rasterized=True)
    if linear:
        ax.set_ylim(0, RATE / 2)
    else:
        ax.set_yscale("log")
        ax.set_ylim(30, RATE / 2)
    ax.set_ylabel("Hz")


def save(fig, path: str) -> None:
    """A PNG of 256 colours: a spectrogram needs no more, and is a fifth the size."""
    import io

    from PIL import Image

    buffer = io.BytesIO()
    fig.savefig(buffer, format="png", dpi=80)
    Image.open(buffer).convert("RGB").quantize(256).save(path, optimize=True)


def draw(pcm: np.ndarray, smooth: np.ndarray, plain: np.ndarray, marks: list, prefix: str) -> None:
    """The song and its restart as measured (pcm), and the breakdown mixed
    both ways: interpolated (smooth) and from the nearest point (plain)."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    start, restart, _ = marks
    mono = np.ascontiguousarray(pcm.astype(np.float64).mean(axis=1))

    def level_curve(ax, part, offset):
        levels = window_levels(part, RATE // 20, RATE // 100)
        ax.plot(offset + (np.arange(len(levels)) * (RATE // 100) + RATE // 40) / RATE, levels, lw=0.6)
        ax.set_ylim(-70, 0)
        ax.set_ylabel("dBFS, 50 ms")
        ax.grid(alpha=0.3)

    fig, (top, bottom) = plt.subplots(2, 1, figsize=(16, 8), sharex=True, height_ratios=(3, 1))
    song = mono[start:restart]
    spectrogram(top, song, 0.0, 4096, 1024)
    top.set_title("the whole song, libmikmod with the intro's settings")
    level_curve(bottom, song, 0.0)
    bottom.set_xlabel("s")
    fig.tight_layout()
    save(fig, f"{prefix}-song.png")
    plt.close(fig)

    fig, (top, bottom) = plt.subplots(2, 1, figsize=(12, 7), sharex=True, height_ratios=(3, 1))
    span = 8 * RATE
    part = mono[restart - span: restart + span]
    spectrogram(top, part, -span / RATE, 2048, 256)
    top.axvline(0, color="cyan", lw=0.8, ls="--")
    top.set_title("8 s either side of the restart (dashed): the end, then the start loaded again")
    level_curve(bottom, part, -span / RATE)
    bottom.axvline(0, color="k", lw=0.8, ls="--")
    bottom.set_xlabel("s from the restart")
    fig.tight_layout()
    save(fig, f"{prefix}-restart.png")
    plt.close(fig)

    # The song's quietest 14 s, its breakdown, where held pads leave the
    # mirror images of their resampling nothing to hide behind.
    span = 14 * RATE
    first = int(np.argmin(window_levels(song, span, RATE // 2))) * (RATE // 2)
    fig, axes = plt.subplots(2, 1, figsize=(12, 8), sharex=True)
    for ax, audio, title in ((axes[0], smooth, "interpolated, as the intro's mixer plays it"),
                             (axes[1], plain, "from each sample's nearest point")):
        part = np.ascontiguousarray(audio[start + first: start + first + span].astype(np.float64).mean(axis=1))
        spectrogram(ax, part, first / RATE, 4096, 1024, linear=True)
        above = db(share(audio[start + first: start + first + span], 15000, RATE))
        ax.set_title(f"{first / RATE:.0f}-{(first + span) / RATE:.0f} s, {title}: {above:.1f} dB of its power "
                     "above 15 kHz")
    axes[1].set_xlabel("s")
    fig.tight_layout()
    save(fig, f"{prefix}-breakdown.png")
    plt.close(fig)


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--module", type=pathlib.Path, default=ROOT / "assets" / "looja.mod")
    parser.add_argument("--pictures", help="write PREFIX-song.png, PREFIX-restart.png and PREFIX-breakdown.png")
    parser.add_argument("--renderer", type=pathlib.Path,
                        help="tools/render_module as built (by default built here with CMake)")
    parser.add_argument("--build-dir", type=pathlib.Path, default=ROOT / "build",
                        help="where CMake builds the renderer when --renderer is not given")
    parser.add_argument("--no-interpolation", action="store_true",
                        help="measure the module mixed from each sample's nearest point instead")
    parser.add_argument("--check", action="store_true", help="fail unless every figure meets its aim")
    args = parser.parse_args()
    data = args.module.read_bytes()
    interpolate = not args.no_interpolation
    with tempfile.TemporaryDirectory() as scratch:
        folder = pathlib.Path(scratch)
        renderer = args.renderer or built_renderer(args.build_dir)
        module = read_module(data)
        plain, marks = render(renderer, args.module.resolve(), folder, interpolate=False)
        smooth, _ = render(renderer, args.module.resolve(), folder)
        pcm = smooth if interpolate else plain
        table, balance = channels(renderer, data, module, folder, interpolate)
        rows = (measure(pcm, marks, args.module) + haze(smooth, plain, marks) + balance + bass_figures(data, module)
                + melody(module) + writing(module) + sounds(renderer, data, module, folder, interpolate))
    print("| measure | value | aim |")
    print("|---|---|---|")
    for name, value, aim, ok in rows:
        print(f"| {name} | {value} | {aim}{'' if ok is None or ok else ' (missed)'} |")
    print()
    print("| channel alone | its sounds, the most struck first | RMS | above 15 kHz, interpolated | nearest point |")
    print("|---|---|---|---|---|")
    for cells in table:
        print("| " + " | ".join(cells) + " |")
    if args.pictures:
        draw(pcm, smooth, plain, marks, args.pictures)
    missed = [name for name, _, _, ok in rows if ok is False]
    if args.check and missed:
        print("Missed: " + "; ".join(missed), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
