#!/usr/bin/env python3
"""The CPU the intro takes with its music on each sound path, beside a
program that only plays the module on the same path, one Markdown table row
each (timeline_bench music). Each path's servers and card are started here
in a private folder and stopped by their process ids (sound_paths.py).

    bench/music_paths.py BUILD [--seconds S] [--card PLUGIN]

BUILD is a build made with -DSUMBRIA_BENCHMARKS=ON; the card's plugin comes
from a build with the tests (build/tests/card), which make bench does not
make: without it the two card paths are left out.
"""

import argparse
import pathlib
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "e2e" / "sound"))
import sound_paths  # noqa: E402

FPS = 25
LABELS = {"pulse": "PulseAudio (null sink)", "pipewire": "PipeWire (null sink)",
          "alsa": "ALSA alone (a card)", "pulse_card": "PulseAudio on a card"}


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--card", type=pathlib.Path)
    args = parser.parse_args()
    bench = (args.build / "bench" / "timeline_bench").resolve()
    frames = int(args.seconds * 1e6 / (2 * 1e6 / FPS))  # two periods a frame
    for name in sound_paths.NAMES:
        needs_card = name in ("alsa", "pulse_card")
        missing = sound_paths.missing_tools(name)
        if needs_card and (args.card is None or not args.card.exists()):
            missing.append("the fake card (build the tests first)")
        if missing:
            print(f"| {LABELS[name]} | not measured: no {', '.join(missing)} | | | |")
            continue
        with tempfile.TemporaryDirectory(prefix="sumbria-bench-") as tmp:
            path = sound_paths.make(name, pathlib.Path(tmp), args.card)
            try:
                path.start()
                result = subprocess.run([str(bench), "music", str(FPS), str(frames),
                                         LABELS[name]], env=path.env, capture_output=True,
                                        text=True, timeout=4 * args.seconds + 60, check=False)
            finally:
                path.stop()
        if result.returncode != 0:
            print(f"| {LABELS[name]} | failed: {result.stderr.strip()} | | | |")
            continue
        print(result.stdout, end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())
