#!/usr/bin/env python3
"""Ctrl-C and SIGTERM end the built intro at once, in a real terminal, in
every phase, whichever sound output it has: with no sound server at all, and
with a PulseAudio server of the test's own.

    signals_test.py --intro PATH [--pulse]

The intro runs in a tmux pane under a small shell that prints its exit status
when it ends. For each case the test waits for the phase (the dialogue's
first question, a frame of the map pan, the title scene's mark), then sends
Ctrl-C as a keystroke or SIGTERM by the intro's process id, and requires the
intro gone within a second, the status a shell expects (130 for Ctrl-C, 143
for SIGTERM), and the shell's next line starting on a line of its own.
"""

import argparse
import os
import pathlib
import signal
import sys
import tempfile
import time

from tmux_rig import Failure, Tmux, children, frame_shaped, show, wait_gone, wait_until

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "sound"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import dialogue_text  # noqa: E402
import e2e  # noqa: E402
import no_sound  # noqa: E402
import sound_rig  # noqa: E402

COLUMNS, ROWS = 80, 25
ALLOWED_SECONDS = 1.0
PHASE_SECONDS = 60.0

# name, the intro's arguments, the phase to wait for, how to end it, the status
CASES = [
    ("Ctrl-C in the dialogue", "", "dialogue", "C-c", 130),
    ("Ctrl-C in the map pan", "--size=80x25 --fps=25", "map", "C-c", 130),
    ("Ctrl-C in the title scene", "--size=80x25 --fps=250", "title", "C-c", 130),
    ("SIGTERM in the map pan", "--size=80x25 --fps=25", "map", "TERM", 143),
    ("SIGTERM in the title scene", "--size=80x25 --fps=250", "title", "TERM", 143),
]


def in_phase(lines, phase):
    if phase == "dialogue":
        return any(dialogue_text.SCREEN_QUESTION in line for line in lines)
    if not frame_shaped(lines, COLUMNS, ROWS):
        return False
    mark = "ZZZZ" in lines[ROWS // 4] or "TTTT" in lines[ROWS // 4]
    return mark if phase == "title" else not mark


def settled_threads(pid: int, expected: int) -> int:
    """How many threads the intro runs once the next copy of the song, which
    a thread of its own loads as the music starts, is in: the count within
    two seconds that is the expected one, or the last one read."""
    deadline = time.monotonic() + 2.0
    while True:
        threads = len(os.listdir(f"/proc/{pid}/task"))
        if threads == expected or time.monotonic() > deadline:
            return threads
        time.sleep(0.005)


def play_case(intro: pathlib.Path, folder: str, env: dict, case, pulse: bool):
    name, args, phase, ending, status = case
    # Three threads play to a server: the intro's, the music's and libpulse's.
    expected_threads = 3 if pulse else 1
    tmux = Tmux(folder, env)
    # The shell must outlive a Ctrl-C that reaches it too, to say how the
    # intro ended; a trap resets to the default in the intro itself.
    command = f"trap : INT; {intro} {args}; echo \"status=$?\""
    try:
        tmux.start(str(intro.parent), COLUMNS, ROWS, f"sh -c '{command}'")
        wait_until(lambda: children(tmux.pane_pid), 10, "the intro to start", tmux)
        pid = children(tmux.pane_pid)[0]
        wait_until(lambda: in_phase(tmux.capture(), phase), PHASE_SECONDS, f"the {phase}", tmux)
        threads = settled_threads(pid, expected_threads)
        sent = time.monotonic()
        if ending == "C-c":
            tmux.send("C-c")
        else:
            os.kill(pid, signal.SIGTERM)
        gone = wait_gone(pid, 5.0)
        took = time.monotonic() - sent
        wait_until(lambda: any("status=" in line for line in tmux.capture()), 5,
                   "the shell's report", tmux)
        lines = tmux.capture()
    finally:
        tmux.stop()
    report = next(line for line in lines if "status=" in line)
    print(f"{name}: ended after {1000 * took:.0f} ms with {threads} thread(s) running; "
          f"the shell went on with {report!r}")
    problems = []
    if not gone or took > ALLOWED_SECONDS:
        problems.append(f"{name}: the intro took {took:.2f} s to end")
    if report != f"status={status}":
        problems.append(f"{name}: the shell's next line is {report!r}, not 'status={status}' "
                        f"on a line of its own:\n{show(lines)}")
    if threads != expected_threads:
        problems.append(f"{name}: {threads} threads, not {expected_threads}")
    return problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--intro", type=pathlib.Path, required=True)
    parser.add_argument("--pulse", action="store_true",
                        help="play to a PulseAudio server of the test's own")
    args = parser.parse_args()
    intro = args.intro.resolve()
    e2e.begin("tmux")
    problems = []
    with tempfile.TemporaryDirectory(prefix="sumbria-signals-") as tmp:
        root = pathlib.Path(tmp)
        server = None
        try:
            if args.pulse:
                server = sound_rig.PulseServer(root / "pulse")
                server.start()
                env = server.env
            else:
                env = no_sound.environment(root)
            env["TERM"] = "xterm-256color"
            for case in CASES:
                try:
                    problems += play_case(intro, tmp, env, case, args.pulse)
                except Failure as failure:
                    problems.append(f"{case[0]}: {failure}")
        finally:
            if server:
                server.stop()
    return e2e.finish(problems)


if __name__ == "__main__":
    sys.exit(main())
