#!/usr/bin/python3
"""The built intro's own module, recorded through a PulseAudio server of the
test's own, is mixed with interpolation.

    interpolation_test.py --intro PATH --renderer PATH

The intro plays its shipped module at 25 fps on a null sink for 14 s, and
the sink's monitor is recorded. The same module is rendered by
tools/render_module twice, interpolated and from each sample's nearest
point, and the recording is found in the renders by correlation. Over the
same stretch of the song, the recording's power above 15 kHz (where little
but the mirror images of resampled samples lies) must be within 3 dB of the
interpolated render's, and at least 4 dB under the other's: without
interpolation it is about 8 dB more.

Runs on the Python its first line names, where Debian installs numpy.
"""

import argparse
import pathlib
import sys
import tempfile

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parents[2] / "tools"))
sys.path.insert(0, str(HERE.parents[1] / "tools"))
import e2e  # noqa: E402
import measure_module  # noqa: E402
import sound_paths  # noqa: E402
import sound_rig  # noqa: E402

RUN_S = 14.0
SETTLE_S = 2.0  # the dialogue, the output's first buffering
TAIL_S = 0.5
WITHIN_DB = 3.0  # of the interpolated render
APART_DB = 4.0  # from the render without interpolation
# The recording is the render, as far as the mix goes: once aligned, their
# correlation is this close to 1 or the alignment has failed.
MIN_CORRELATION = 0.98


def align(recorded: np.ndarray, song: np.ndarray) -> tuple:
    """Where in the song the recording's first frame lies, and how well the
    two match there (their correlation, 1 for the same audio)."""
    probe = recorded[: 3 * sound_rig.RATE].mean(axis=1)
    whole = song[: len(recorded) + 10 * sound_rig.RATE].mean(axis=1)
    size = 1 << int(np.ceil(np.log2(len(whole) + len(probe))))
    dot = np.fft.irfft(np.fft.rfft(whole, size) * np.conj(np.fft.rfft(probe, size)), size)
    offset = int(np.argmax(dot[: len(whole) - len(probe)]))
    part = whole[offset: offset + len(probe)]
    correlation = float(np.dot(part, probe) / np.sqrt(np.dot(part, part) * np.dot(probe, probe)))
    return offset, correlation


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--intro", type=pathlib.Path, required=True,
                        help="the built intro, with its pictures and module beside it")
    parser.add_argument("--renderer", type=pathlib.Path, required=True, help="tools/render_module as built")
    args = parser.parse_args(argv)
    intro = args.intro.resolve()
    e2e.begin(*sound_paths.tools("pulse"))
    with tempfile.TemporaryDirectory(prefix="sumbria-interpolation-") as tmp:
        root = pathlib.Path(tmp)
        run = sound_rig.play(intro, sound_paths.make("pulse", root / "path"), root, 25, RUN_S)
        samples = np.frombuffer(run.samples.tobytes(), dtype=np.int16).reshape(-1, 2)
        first = int((run.intro_at + SETTLE_S) * sound_rig.RATE)
        last = int((run.killed_at - TAIL_S) * sound_rig.RATE)
        recorded = samples[first:last].astype(np.float64)
        module = intro.parent / "looja.mod"
        smooth, _ = measure_module.render(args.renderer, module, root, songs=1)
        plain, _ = measure_module.render(args.renderer, module, root, songs=1, interpolate=False)
    if len(recorded) < 5 * sound_rig.RATE:
        print(f"FAILED: the recording holds only {len(recorded) / sound_rig.RATE:.1f} s of the run",
              file=sys.stderr)
        return 1
    offset, correlation = align(recorded, smooth.astype(np.float64))
    span = slice(offset, offset + len(recorded))

    def above(audio) -> float:
        return measure_module.db(measure_module.share(audio, 15000, sound_rig.RATE))

    heard, with_it, without = above(recorded), above(smooth[span]), above(plain[span])
    print(f"{len(recorded) / sound_rig.RATE:.1f} s recorded from {offset / sound_rig.RATE:.2f} s into the song "
          f"(correlation {correlation:.4f}); power above 15 kHz: recorded {heard:.1f} dB, "
          f"interpolated render {with_it:.1f} dB, nearest-point render {without:.1f} dB")
    problems = []
    if run.exited is not None:
        problems.append(f"the intro ended by itself with status {run.exited}")
    if correlation < MIN_CORRELATION:
        problems.append(f"the recording matches the song only to {correlation:.3f}")
    if abs(heard - with_it) > WITHIN_DB:
        problems.append(f"the recording's power above 15 kHz is {heard - with_it:+.1f} dB off the "
                        "interpolated render's")
    if without - heard < APART_DB:
        problems.append(f"the recording's power above 15 kHz is only {without - heard:.1f} dB under "
                        "the render without interpolation")
    return e2e.finish(problems)


if __name__ == "__main__":
    sys.exit(main())
