#!/usr/bin/env python3
"""Prints how the intro's music sounds and what it costs on every sound path
(sound_paths.py), as Markdown table rows; a measurement, not a test.

    tests/e2e/sound/measure_music.py --intro build/bin/intro
        --card build/tests/card/libasound_module_pcm_sumbriacard.so
        [--seconds 20] [--repeats 3] [--skip-drift]

1. Each path at 25 fps: 10 s with a steady 2.5 s tone, and 12 s with a
   0.56 s one that restarts every half second, past the first two seconds:
   silent 10 ms windows, the longest silence, the frames' pace.
2. The card 5000 ppm fast and slow for 60 s, played directly and through
   PulseAudio: silence, underruns, and the intro's CPU in the first and the
   last 15 s.
3. Each rate on PulseAudio, 8 s with the 2.5 s tone.
4. The intro's CPU over --seconds at 25 fps with its own module on each
   path, its servers' beside it, and with no sound output at all; the median
   of the repeats.
5. Large modules on PulseAudio (--large runs only this part): a steady tone
   whose one 16-bit sample is 32, 64 and 256 MiB, restarting every 2.5 s:
   the longest silence over 12 s, the time from the intro's start to its
   first frame with --size and --fps given (the median of the repeats), and
   the intro's CPU over 40 s.
"""

import argparse
import pathlib
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import dialogue_text  # noqa: E402
import no_sound  # noqa: E402
import sound_paths  # noqa: E402
import sound_rig  # noqa: E402

MODULE_MAKER = pathlib.Path(__file__).resolve().parents[2] / "tools" / "make_steady_module.py"
LABELS = {"pulse": "PulseAudio, null sink", "pipewire": "PipeWire, null sink",
          "alsa": "ALSA alone, a card", "pulse_card": "PulseAudio on a card"}


def play(args, name, fps, seconds, module_seconds=0.0, ppm=0, no_output=False, cpu_at=(),
         module_mib=0):
    """With no_output, the path runs but the intro finds no sound output."""
    with tempfile.TemporaryDirectory(prefix="sumbria-measure-") as tmp:
        root = pathlib.Path(tmp)
        path = sound_paths.make(name, root / "path", args.card, ppm)
        env_change = no_sound.environment(root / "no-sound") if no_output else None
        return sound_rig.play(args.intro, path, root, fps, seconds,
                              MODULE_MAKER if module_seconds else None, module_seconds,
                              env_change, cpu_at, module_mib)


def first_frame_s(args, module_mib: int) -> float:
    """Seconds from the intro's start to the end of its first 80x25 frame,
    the screen and the rate given, on PulseAudio with a large module."""
    with tempfile.TemporaryDirectory(prefix="sumbria-measure-") as tmp:
        root = pathlib.Path(tmp)
        path = sound_paths.make("pulse", root / "path")
        try:
            path.start()
            folder = root / "play"
            sound_rig.stage_intro_folder(folder, args.intro.parent, MODULE_MAKER, 2.5, module_mib)
            wanted = len(dialogue_text.BANNER.encode()) + sound_rig.SCREEN_BYTES
            started = time.monotonic()
            intro = subprocess.Popen([str(args.intro), "--size=80x25", "--fps=25"], cwd=folder,
                                     env=path.env, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            got = 0
            while got < wanted:
                chunk = intro.stdout.read1(65536)
                if not chunk:
                    raise RuntimeError("the intro ended before its first frame")
                got += len(chunk)
            shown = time.monotonic() - started
            intro.kill()
            intro.wait(timeout=10)
            return shown
        finally:
            path.stop()


def silence_row(played, fps, seconds):
    silence = sound_rig.measure_silence(played, 2.0, 0.5)
    share = 100 * silence.silent / max(1, silence.windows)
    pace = played.intro.frames_per_second(2.0, seconds - 0.2)
    return share, 1000 * silence.longest_s, pace, silence


def per_path(args):
    print("| path | silent 10 ms windows (2.5 s song, 10 s) | longest silence | longest "
          "silence, a restart every 0.56 s for 12 s | frames/s at 25 fps (expected 12.50) |")
    print("|---|---|---|---|---|")
    for name in sound_paths.NAMES:
        share, longest, pace, _ = silence_row(play(args, name, 25, 10.0, 2.5), 25, 10.0)
        _, restart_longest, _, _ = silence_row(play(args, name, 25, 12.0, 0.56), 25, 12.0)
        print(f"| {LABELS[name]} | {share:.2f} % | {longest:.1f} ms | {restart_longest:.1f} ms "
              f"| {pace:.2f} |")


def drift(args):
    print("| path, card off the system's clock | silent windows over 60 s | longest silence | "
          "underruns | CPU, first 15 s | CPU, last 15 s |")
    print("|---|---|---|---|---|---|")
    for name in ("alsa", "pulse_card"):
        for ppm in (5000, -5000):
            played = play(args, name, 25, 60.0, 2.5, ppm, cpu_at=(2.0, 17.0, 44.0, 59.0))
            share, longest, _, _ = silence_row(played, 25, 60.0)
            marks = dict(played.cpu_marks)
            first, last = marks[17.0] - marks[2.0], marks[59.0] - marks[44.0]
            print(f"| {LABELS[name]}, {ppm:+d} ppm | {share:.2f} % | {longest:.1f} ms | "
                  f"{played.underruns} | {first:.3f} s | {last:.3f} s |")


def per_rate(args):
    print("| rate, PulseAudio | silent 10 ms windows | longest silence | frames/s (expected) |")
    print("|---|---|---|---|")
    for fps in (10, 20, 25, 50, 3):
        share, longest, pace, _ = silence_row(play(args, "pulse", fps, 8.0, 2.5), fps, 8.0)
        print(f"| {fps} fps | {share:.2f} % | {longest:.1f} ms | {pace:.2f} "
              f"({1 / sound_rig.frame_period_s(fps):.2f}) |")


def cpu_cost(args):
    seconds, repeats = args.seconds, args.repeats
    print(f"| path | the intro's CPU over {seconds:.0f} s at 25 fps, its own module | "
          "the servers' CPU meanwhile |")
    print("|---|---|---|")
    for name in sound_paths.NAMES:
        runs = [play(args, name, 25, seconds) for _ in range(repeats)]
        intro = statistics.median(run.intro_cpu_s for run in runs)
        server = statistics.median(run.server_cpu_s for run in runs)
        print(f"| {LABELS[name]} | {intro:.3f} s ({100 * intro / seconds:.2f} % of a core) | "
              f"{server:.3f} s ({100 * server / seconds:.2f} %) |")
    quiet = statistics.median(play(args, "pulse", 25, seconds, no_output=True).intro_cpu_s
                              for _ in range(repeats))
    print(f"| no sound output | {quiet:.3f} s ({100 * quiet / seconds:.2f} % of a core) | |")


def large(args):
    print("| module, PulseAudio | longest silence over 12 s, a restart every 2.5 s | "
          "first frame after | the intro's CPU over 40 s |")
    print("|---|---|---|---|")
    for mib in (32, 64, 256):
        _, longest, _, _ = silence_row(play(args, "pulse", 25, 12.0, 2.5, module_mib=mib), 25, 12.0)
        first = statistics.median(first_frame_s(args, mib) for _ in range(args.repeats))
        cpu = play(args, "pulse", 25, 40.0, 2.5, module_mib=mib).intro_cpu_s
        print(f"| {mib} MiB | {longest:.1f} ms | {first:.2f} s | {cpu:.2f} s |")


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--intro", type=pathlib.Path, required=True,
                        help="the built intro, with its assets beside it")
    parser.add_argument("--card", type=pathlib.Path, required=True,
                        help="the fake card's alsa-lib plugin (a build with the tests has it)")
    parser.add_argument("--seconds", type=float, default=20.0, help="length of a CPU run")
    parser.add_argument("--repeats", type=int, default=3, help="CPU runs of each kind")
    parser.add_argument("--skip-drift", action="store_true", help="leave out the minute-long runs")
    parser.add_argument("--large", action="store_true", help="only the large modules")
    args = parser.parse_args(argv)
    args.intro = args.intro.resolve()
    args.card = args.card.resolve()
    if args.large:
        large(args)
        return 0
    per_path(args)
    print()
    if not args.skip_drift:
        drift(args)
        print()
    per_rate(args)
    print()
    cpu_cost(args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
