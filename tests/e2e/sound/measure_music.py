#!/usr/bin/env python3
"""Prints what the intro's music costs and how it sounds through a real
PulseAudio server with a null sink; a measurement, not a test.

    tests/e2e/sound/measure_music.py --intro build/bin/intro [--seconds 20] [--repeats 3]

1. Silence per frame rate: 8 s at each rate with a steady 2.5 s test tone,
   past the first two seconds, and the frames' pace.
2. CPU time of the intro over a fixed run at 25 fps with its own module, with
   the music playing through the server and with no sound output at all
   (PULSE_SERVER pointing nowhere and ALSA_CONFIG_PATH=/dev/null, so that
   sound fails to start and the intro runs silent); the server's own CPU time
   over the run beside it. The median of the repeats.
3. The frames' pace at 25 fps when some listener asks the null sink for a low
   latency (as in the tests) and when none does, so that the sink takes audio
   in steps of the intro's own latency.
"""

import argparse
import pathlib
import statistics
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
import sound_rig  # noqa: E402

MODULE_MAKER = pathlib.Path(__file__).resolve().parents[2] / "tools" / "make_steady_module.py"
SILENT_ENV = {"PULSE_SERVER": "unix:/nonexistent/native", "ALSA_CONFIG_PATH": "/dev/null"}
LOW_LATENCY_MS = 20
# Far above the intro's own stream latency, so the sink follows that one.
NO_LISTENER_MS = 2000


def run(intro, fps, seconds, latency_ms, module_seconds=0.0, env_change=None):
    with tempfile.TemporaryDirectory(prefix="sumbria-measure-") as tmp:
        return sound_rig.play(intro, pathlib.Path(tmp), fps, seconds, latency_ms,
                              MODULE_MAKER if module_seconds else None, module_seconds,
                              env_change)


def silence_per_rate(intro):
    print("Silence through a PulseAudio null sink, 8 s at each rate, a steady 2.5 s tone:")
    print(f"  {'rate':>6}  {'silent 10 ms windows':>20}  {'longest silence':>15}  "
          f"{'frames/s (expected)':>19}")
    for fps in (10, 20, 25, 50, 3):
        played = run(intro, fps, 8.0, LOW_LATENCY_MS, module_seconds=2.5)
        silence = sound_rig.measure_silence(played, 2.0, 0.5)
        pace = played.intro.frames_per_second(2.0, 7.8)
        share = 100 * silence.silent / max(1, silence.windows)
        print(f"  {fps:>4} fps  {share:>18.2f} %  {1000 * silence.longest_s:>12.1f} ms  "
              f"{pace:>8.2f} ({1 / sound_rig.frame_period_s(fps):.2f})")


def cpu_cost(intro, seconds, repeats):
    print(f"CPU time over {seconds:.0f} s at 25 fps with the intro's own module, "
          f"median of {repeats}:")
    music = [run(intro, 25, seconds, LOW_LATENCY_MS) for _ in range(repeats)]
    silent = [run(intro, 25, seconds, LOW_LATENCY_MS, env_change=SILENT_ENV)
              for _ in range(repeats)]
    for played in music + silent:
        if played.exited is not None:
            sys.exit(f"the intro ended by itself with status {played.exited}")
    playing = statistics.median(played.intro_cpu_s for played in music)
    server = statistics.median(played.server_cpu_s for played in music)
    quiet = statistics.median(played.intro_cpu_s for played in silent)
    share = 100 / seconds
    print(f"  intro with the music playing   {playing:6.2f} s  ({playing * share:4.1f} % of one core)"
          f"; the sound server meanwhile {server:.2f} s ({server * share:.1f} %)")
    print(f"  intro with no sound output     {quiet:6.2f} s  ({quiet * share:4.1f} % of one core)")
    print(f"  the music's share of the intro {playing - quiet:6.2f} s  "
          f"({(playing - quiet) * share:4.1f} % of one core)")


def pace_by_listener(intro):
    expected = 1 / sound_rig.frame_period_s(25)
    print(f"Frames per second at 25 fps over 8 s (expected {expected:.2f}):")
    for what, latency_ms in (("a low-latency listener on the sink", LOW_LATENCY_MS),
                             ("no other listener", NO_LISTENER_MS)):
        played = run(intro, 25, 8.0, latency_ms, module_seconds=2.5)
        silence = sound_rig.measure_silence(played, 2.0, 0.5)
        print(f"  {what:<36} {played.intro.frames_per_second(2.0, 7.8):6.2f}; "
              f"{silence.silent} of {silence.windows} windows silent")
    played = run(intro, 25, 8.0, LOW_LATENCY_MS, env_change=SILENT_ENV)
    print(f"  {'no sound output':<36} {played.intro.frames_per_second(2.0, 7.8):6.2f}")


def main(argv=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--intro", type=pathlib.Path, required=True,
                        help="the built intro, with its assets beside it")
    parser.add_argument("--seconds", type=float, default=20.0, help="length of a CPU run")
    parser.add_argument("--repeats", type=int, default=3, help="CPU runs of each kind")
    args = parser.parse_args(argv)
    intro = args.intro.resolve()
    silence_per_rate(intro)
    cpu_cost(intro, args.seconds, args.repeats)
    pace_by_listener(intro)
    return 0


if __name__ == "__main__":
    sys.exit(main())
