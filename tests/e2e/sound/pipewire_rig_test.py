#!/usr/bin/env python3
"""The PipeWire server the sound tests can take in place of PulseAudio,
checked as they would use it.

    pipewire_rig_test.py

Two servers run side by side, each with its monitor recorded. A steady tone
of 3 s, 44.1 kHz s16 stereo as libmikmod plays it, goes into the first with
pacat. The first's recording must hold the tone at its own level for its own
length, with no silent 10 ms window and no silence of 1 ms or more past its
first 0.5 s; the second's must stay silent; pacat must take about the tone's
length, as the sink's clock paces it, and say nothing. Then the first is
stopped and the second killed: neither may leave a process behind.
"""

import array
import math
import pathlib
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import e2e  # noqa: E402
import sound_rig  # noqa: E402
from pipewire_rig import PipeWireServer  # noqa: E402
from sound_rig import CHANNELS, RATE, Recorder  # noqa: E402

TONE_S = 3.0
TONE_HZ = 440
TONE_PEAK = 8000
SETTLE_S = 0.5
# The tone's length as recorded, and pacat's time from start to drained.
LENGTH_SLACK_S = 0.05
PACE_RANGE_S = (TONE_S - 0.05, TONE_S + 0.6)
LEVEL_SLACK = 0.02
RECORDER_LATENCY_MS = 20


def write_tone(path: pathlib.Path):
    samples = array.array("h")
    for frame in range(int(TONE_S * RATE)):
        value = round(TONE_PEAK * math.sin(2 * math.pi * TONE_HZ * frame / RATE))
        samples.extend([value] * CHANNELS)
    if sys.byteorder != "little":
        samples.byteswap()
    path.write_bytes(samples.tobytes())


def last_sound_s(samples: array.array):
    """Where the last sounding frame ends, or None."""
    for frame in range(len(samples) // CHANNELS - 1, -1, -1):
        frame_peak = max(abs(sample) for sample in samples[CHANNELS * frame:CHANNELS * (frame + 1)])
        if frame_peak >= sound_rig.SILENCE_PEAK:
            return (frame + 1) / RATE
    return None


def tone_problems(samples: array.array):
    onset, end = sound_rig.first_sound_s(samples), last_sound_s(samples)
    if onset is None:
        return ["the tone was not recorded"]
    length = end - onset
    peaks = sound_rig.window_peaks(samples, onset + SETTLE_S, end - 0.01)
    silent = sum(1 for peak in peaks if peak < sound_rig.SILENCE_PEAK)
    gaps = sound_rig.silent_stretches(samples, onset + SETTLE_S, end)
    print(f"tone recorded from {onset:.3f} s for {length:.3f} s; {silent} of {len(peaks)} "
          f"windows silent, {len(gaps)} silences; peaks {min(peaks)} to {max(peaks)}")
    problems = []
    if abs(length - TONE_S) > LENGTH_SLACK_S:
        problems.append(f"the tone lasts {length:.3f} s in the recording, not {TONE_S} s")
    if silent:
        problems.append(f"{silent} silent windows")
    for at, gap in gaps[:5]:
        problems.append(f"a silence of {1000 * gap:.1f} ms at {at:.3f} s")
    low, high = (TONE_PEAK * (1 - LEVEL_SLACK), TONE_PEAK * (1 + LEVEL_SLACK))
    if peaks and not low <= min(peaks) <= max(peaks) <= high:
        problems.append(f"the tone's peaks went from {min(peaks)} to {max(peaks)}, "
                        f"not {TONE_PEAK}")
    return problems


def check(root: pathlib.Path):
    tone = root / "tone.raw"
    write_tone(tone)
    playing, other = PipeWireServer(root / "playing"), PipeWireServer(root / "other")
    problems = []
    try:
        started = time.monotonic()
        playing.start()
        other.start()
        print(f"two servers up in {time.monotonic() - started:.3f} s")
        recorders = [Recorder(server, server.root / "monitor.raw", RECORDER_LATENCY_MS)
                     for server in (playing, other)]
        started = time.monotonic()
        pacat = subprocess.run(
            ["pacat", "--format=s16le", f"--rate={RATE}", f"--channels={CHANNELS}", str(tone)],
            env=playing.env, stdin=subprocess.DEVNULL, capture_output=True, timeout=20)
        took_s = time.monotonic() - started
        time.sleep(0.3)
        recorded, beside = (recorder.stop() for recorder in recorders)
        print(f"pacat played {TONE_S} s in {took_s:.3f} s")
        if pacat.returncode != 0:
            problems.append(f"pacat ended with status {pacat.returncode}")
        said = (pacat.stdout + pacat.stderr).decode(errors="replace")
        if said:
            problems.append(f"pacat said: {said}")
        if not PACE_RANGE_S[0] <= took_s <= PACE_RANGE_S[1]:
            problems.append(f"pacat took {took_s:.3f} s for a tone of {TONE_S} s")
        problems += tone_problems(recorded)
        if sound_rig.first_sound_s(beside) is not None:
            problems.append("the tone was heard on the other server as well")
    finally:
        pids = playing.all_pids + other.all_pids
        try:
            playing.stop()
        finally:
            other.kill()
    left = [pid for pid in pids if sound_rig.alive(pid)]
    if len(pids) != 8:
        problems.append(f"{len(pids)} server processes, not 4 for each server")
    if left:
        problems.append(f"processes {left} are still there after stop() and kill()")
    return problems


def main() -> int:
    e2e.begin("dbus-daemon", "pipewire", "wireplumber", "pipewire-pulse", "pactl",
              "pacat", "parec")
    with tempfile.TemporaryDirectory(prefix="sumbria-pipewire-") as tmp:
        problems = check(pathlib.Path(tmp))
    return e2e.finish(problems)


if __name__ == "__main__":
    sys.exit(main())
