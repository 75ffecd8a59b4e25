#!/usr/bin/env python3
"""The built intro fitting the terminal it plays in, following its resizes,
and giving it back as it found it.

    takeover_test.py --intro-dir DIR --expected-frames PATH auto COLUMNSxROWS
    takeover_test.py --intro-dir DIR --expected-frames PATH resize SCENE
    takeover_test.py --intro-dir DIR --expected-frames PATH alternate ENDING

`auto`: --size=auto in a pane of that size; every capture, in every scene,
is one whole frame of the pane's size, exactly the one the seed gives.

`resize`: --size=auto in an 80x25 pane that is resized in the middle of
SCENE (map, man or title), smaller and then larger; every capture after each
resize is one whole frame of the new size. The map pan's and the running
man's frames are laid out as if the scene had begun at that size, so they
are exactly those of a run at that size; the title scene's stars go on from
where they were, so there the mark must be where that size puts it.

`alternate`: --alternate-screen under a shell that has printed some lines;
after the intro has shown frames and ended (ENDING: by itself after
--frames, by Ctrl-C, by SIGTERM), the pane shows exactly what it showed
before, the cursor is where it was and visible, and nothing reached the
scrollback.
"""

import argparse
import os
import pathlib
import signal
import subprocess
import sys
import tempfile
import time

from tmux_rig import Failure, Tmux, children, frame_shaped, show

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import e2e  # noqa: E402
import no_sound  # noqa: E402

SEED = 20090101
FPS = 100  # a frame every 20 ms: 10 ms of its own, 10 ms for the music
MAN_FRAMES = (200, 350)
TORN_RETRIES = 50
PHASE_SECONDS = 60.0
LOOKS = 4  # captures of a scene after it is first seen
LOOK_GAP_SECONDS = 0.25
MARK_TOP = "ZZZZ  OO  L    TTTT"


class Frames:
    """The frames a seed gives at one size, computed by expected_frames."""

    def __init__(self, args, columns, rows, count):
        answers = ["5", str(columns), str(rows), "5", str(FPS)]
        result = subprocess.run([args.expected_frames, args.intro_dir, str(SEED), str(count),
                                 *answers], capture_output=True, check=False)
        if result.returncode != 0:
            raise Failure(f"expected_frames failed: {result.stderr.decode(errors='replace')}")
        size = columns * rows
        self.indices = {}
        for index in range(count):
            text = result.stdout[index * size + 1:(index + 1) * size].decode("latin-1")
            self.indices.setdefault(text, []).append(index)

    def index_of(self, lines):
        found = self.indices.get("\n".join(lines))
        return found[0] if found else None


def scene_of(index):
    if index is None:
        return None
    return "map" if index < MAN_FRAMES[0] else "man" if index < MAN_FRAMES[1] else "title"


def mark_in_place(lines, columns, rows):
    """The title scene's mark on the row a screen of that size puts it, and
    nowhere else: its top row starts between the ends of its swing."""
    start = lines[rows // 4].find(MARK_TOP)
    origin, amplitude = columns // 2 - 9, columns // 2
    swing = amplitude // 2 + 1
    elsewhere = [r for r, line in enumerate(lines) if r != rows // 4 and MARK_TOP in line]
    return start >= 0 and origin - swing <= start <= origin + swing and not elsewhere


def whole_frame(tmux, columns, rows, accept):
    """A capture that shows a whole frame that accept() takes, retried past
    captures that fall in the middle of a frame being written."""
    for _ in range(TORN_RETRIES):
        lines = tmux.capture()
        if frame_shaped(lines, columns, rows) and accept(lines):
            return lines
        time.sleep(0.01)
    raise Failure(f"no whole {columns}x{rows} frame of the expected kind:\n{show(lines)}")


def start_auto(args, tmux, columns, rows):
    tmux.start(args.intro_dir, columns, rows,
               f"exec ./intro --size=auto --fps={FPS} --no-music --seed={SEED}")
    if tmux.pane_size() != f"{columns}x{rows}":
        raise Failure(f"the pane is {tmux.pane_size()}, not {columns}x{rows}")


def wait_for_scene(tmux, frames, columns, rows, scene):
    end = time.monotonic() + PHASE_SECONDS
    while True:
        lines = tmux.capture()
        if frame_shaped(lines, columns, rows):
            found = scene_of(frames.index_of(lines))
            if found == scene or (scene == "title" and mark_in_place(lines, columns, rows)):
                return
        if time.monotonic() > end:
            raise Failure(f"gave up waiting for the {scene} scene:\n{show(lines)}")
        time.sleep(0.02)


def check_auto(args, tmux, size):
    columns, rows = (int(n) for n in size.split("x"))
    frames = Frames(args, columns, rows, 1200)
    start_auto(args, tmux, columns, rows)
    seen = []
    for scene in ("map", "man", "title"):
        wait_for_scene(tmux, frames, columns, rows, scene)
        for _ in range(LOOKS):
            lines = whole_frame(tmux, columns, rows,
                                lambda shown: frames.index_of(shown) is not None)
            seen.append(frames.index_of(lines))
            time.sleep(LOOK_GAP_SECONDS)
    if seen != sorted(seen):
        raise Failure(f"frames seen out of order: {seen}")
    print(f"{size}: every capture a whole frame of the seed's run, frames {seen}")


# The scene to resize in, and the sizes it goes through after 80x25.
RESIZES = {"map": [(60, 20), (100, 30)], "man": [(100, 30), (50, 18)],
           "title": [(70, 22), (120, 40)]}


def check_resize(args, tmux, scene):
    start_auto(args, tmux, 80, 25)
    wait_for_scene(tmux, Frames(args, 80, 25, 1200), 80, 25, scene)
    report = []
    for columns, rows in RESIZES[scene]:
        frames = Frames(args, columns, rows, 1200)
        tmux.resize(columns, rows)
        for _ in range(LOOKS):
            if scene == "title":
                whole_frame(tmux, columns, rows, lambda shown: mark_in_place(shown, columns, rows))
                report.append("title")
            else:
                lines = whole_frame(tmux, columns, rows,
                                    lambda shown: scene_of(frames.index_of(shown)) == scene)
                report.append(frames.index_of(lines))
            time.sleep(LOOK_GAP_SECONDS)
        print(f"{scene} at {columns}x{rows}: whole frames {report}")
        report = []


# Stands for the shell: prints some lines and a prompt, starts the intro once
# the test has looked at the pane, and keeps its status, printing nothing
# itself (a shell would say "Terminated" and the like). A Ctrl-C reaches it
# too, so it ignores that, and its child takes the default again.
WRAPPER = """
import os, signal, subprocess, sys, time
signal.signal(signal.SIGINT, signal.SIG_IGN)
go, status, *command = sys.argv[1:]
sys.stdout.write("a line before\\nand another\\n$ ")
sys.stdout.flush()
while not os.path.exists(go):
    time.sleep(0.02)
intro = subprocess.run(command, preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))
with open(status, "w") as out:
    out.write(str(intro.returncode))
time.sleep(600)
"""


def check_alternate(args, tmux, ending):
    scratch = pathlib.Path(args.scratch)
    go, status_file, wrapper = scratch / "go", scratch / "status", scratch / "wrapper.py"
    wrapper.write_text(WRAPPER)
    limit = ["--frames=150"] if ending == "end" else []
    command = [sys.executable, str(wrapper), str(go), str(status_file), "./intro",
               "--alternate-screen", "--size=auto", f"--fps={FPS}", "--no-music", *limit]
    folder = args.intro_dir
    tmux.start(folder, 80, 25, " ".join(command))
    end = time.monotonic() + 10
    while not any("$" in line for line in tmux.capture()):
        if time.monotonic() > end:
            raise Failure(f"the shell never printed its lines:\n{show(tmux.capture())}")
        time.sleep(0.02)
    before = tmux.capture()
    where = tmux.show("#{cursor_x},#{cursor_y} #{cursor_flag} #{history_size}")
    go.touch()
    end = time.monotonic() + 10
    while tmux.show("#{alternate_on}") != "1":
        if time.monotonic() > end:
            raise Failure("the intro never took the alternate screen")
        time.sleep(0.02)
    taken = tmux.show("#{cursor_flag}")
    whole_frame(tmux, 80, 25, lambda shown: True)
    expected_status = {"end": 0, "C-c": 130, "TERM": 143}[ending]
    if ending == "C-c":
        tmux.send("C-c")
    elif ending == "TERM":
        intro = children(tmux.pane_pid)
        if not intro:
            raise Failure("the intro's process is not there")
        os.kill(intro[0], signal.SIGTERM)
    end = time.monotonic() + 20
    while not status_file.exists() or not status_file.read_text().strip():
        if time.monotonic() > end:
            raise Failure(f"the intro did not end:\n{show(tmux.capture())}")
        time.sleep(0.02)
    # subprocess gives a signal's death as its negative number.
    status = int(status_file.read_text())
    status = 128 - status if status < 0 else status
    after = tmux.capture()
    where_after = tmux.show("#{cursor_x},#{cursor_y} #{cursor_flag} #{history_size}")
    screen = tmux.show("#{alternate_on}")
    print(f"alternate screen, ending {ending}: status {status}; cursor hidden while playing: "
          f"{taken == '0'}; cursor, visibility and scrollback {where} before, {where_after} "
          f"after")
    problems = []
    if status != expected_status:
        problems.append(f"status {status}, not {expected_status}")
    if taken != "0":
        problems.append("the cursor was visible during the intro")
    if screen != "0":
        problems.append("the alternate screen is still on")
    if after != before:
        problems.append(f"the pane shows\n{show(after)}\nafter, and showed\n{show(before)}\n"
                        "before")
    if where_after != where:
        problems.append(f"cursor, visibility and scrollback {where_after}, not {where}")
    if problems:
        raise Failure("; ".join(problems))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--intro-dir", required=True)
    parser.add_argument("--expected-frames", required=True)
    parser.add_argument("case", choices=("auto", "resize", "alternate"))
    parser.add_argument("what")
    args = parser.parse_args()
    e2e.begin("tmux")
    with tempfile.TemporaryDirectory(prefix="sumbria-takeover-") as folder:
        args.scratch = folder
        env = dict(no_sound.environment(folder), TERM="xterm-256color")
        tmux = Tmux(folder, env)
        try:
            if args.case == "auto":
                check_auto(args, tmux, args.what)
            elif args.case == "resize":
                check_resize(args, tmux, args.what)
            else:
                check_alternate(args, tmux, args.what)
        except Failure as failure:
            return e2e.finish([f"{args.case} {args.what}: {failure}"])
        finally:
            tmux.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
