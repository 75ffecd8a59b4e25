#!/usr/bin/env python3
"""The built intro in a real terminal.

tmux runs the intro in a detached pane of exactly one screen size, and the
dialogue is answered with send-keys. Captures of the pane at several moments
of each scene must each show exactly one whole frame of that scene (the
dialogue scrolled away, no wrapped line, the last column never written), equal
to a frame that expected_frames computes for the seed the intro took. The
intro seeds with the time right after the dialogue, so every second from just
before the last answer to the first frame is a candidate, and one candidate
must explain every capture, in order.

Frames are matched by content, never by when they were captured: the intro
never runs ahead of its clock, so a scene lasts at least its nominal time
after it is first seen, and any of its frames is accepted.
"""

import argparse
import os
import pathlib
import subprocess
import sys
import tempfile
import time

from tmux_rig import Failure, Tmux, frame_shaped, show

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import dialogue_text  # noqa: E402
import e2e  # noqa: E402
import no_sound  # noqa: E402

RATE_ANSWER = "4"  # 50 fps
FRAME_SECONDS = 0.040  # one 20 ms period, then the music's 20 ms
# Each scene's frames: the map, the man, then the endless title.
SCENES = (("map", 0, 200), ("man", 200, 350), ("title", 350, None))
# After a scene is first seen, it is looked at again this many seconds later.
# The map lasts 8 s and the man 6 s at the least, so these stay well inside.
LOOKS_AFTER = (1.0, 2.0)
# Everything after the last answer is over by then, or the test fails; no
# frame past this can have been shown before it.
DEADLINE_SECONDS = 150.0
POLL_SECONDS = 0.1
# The first frame follows the last answer at once; this is only for a stuck run.
FIRST_FRAME_SECONDS = 30.0
# A capture can fall while tmux is halfway through a frame; another capture a
# moment later shows it whole.
TORN_RETRIES = 50
TORN_WAIT_SECONDS = 0.02
RUN_PICTURE_MAX_BYTES = 615
RUN_PICTURE_NAMES = ["manRun0" + c for c in "0123456789abcdefghijklmno"]


def expected_frames(args, seed, count):
    """Frame text (rows joined by newlines) -> the indices that show it."""
    result = subprocess.run(
        [args.expected_frames, args.intro_dir, str(seed), str(count), args.screen_answer,
         RATE_ANSWER],
        capture_output=True,
        check=False,
    )
    if result.returncode != 0:
        raise Failure(f"expected_frames failed: {result.stderr.decode(errors='replace')}")
    size = args.columns * args.rows
    if len(result.stdout) != size * count:
        raise Failure(f"expected_frames wrote {len(result.stdout)} bytes, not {size * count}")
    frames = {}
    for index in range(count):
        frame = result.stdout[index * size:(index + 1) * size].decode("latin-1")
        frames.setdefault(frame[1:], []).append(index)
    return frames


def in_scene(indices, scene):
    _, first, end = scene
    return [i for i in indices if i >= first and (end is None or i < end)]


class Run:
    """One intro in one pane, and what has been seen of it."""

    def __init__(self, args, tmux, started):
        self.args = args
        self.tmux = tmux
        self.started = started
        self.frames = {}  # seed -> frame text -> indices
        self.seen = []  # (scene name, {seed: indices in that scene})

    def matches(self, lines, scene):
        text = "\n".join(lines)
        found = {}
        for seed, frames in self.frames.items():
            indices = in_scene(frames.get(text, []), scene)
            if indices:
                found[seed] = indices
        return found

    def check_deadline(self, what):
        if time.time() - self.started > DEADLINE_SECONDS:
            raise Failure(f"gave up waiting for {what}; the pane shows:\n{show(self.tmux.capture())}")

    def look(self, scene):
        """A capture that shows one frame of scene, retried past torn frames."""
        for _ in range(TORN_RETRIES):
            lines = self.tmux.capture()
            found = self.matches(lines, scene)
            if found:
                return lines, found
            time.sleep(TORN_WAIT_SECONDS)
        raise Failure(f"the pane does not show a frame of the {scene[0]} scene:\n"
                      f"{show(lines)}\n{self.nearest(lines, scene)}")

    def wait_for(self, scene):
        """Polls until the pane shows scene. An earlier scene may show
        meanwhile, and a torn frame for a moment; a later scene may not."""
        index = SCENES.index(scene)
        torn = 0
        while True:
            lines = self.tmux.capture()
            if self.matches(lines, scene):
                return lines, self.matches(lines, scene)
            if any(self.matches(lines, other) for other in SCENES[:index]):
                torn = 0
                self.check_deadline(f"the {scene[0]} scene")
                time.sleep(POLL_SECONDS)
                continue
            for other in SCENES[index + 1:]:
                if self.matches(lines, other):
                    raise Failure(f"the {other[0]} scene showed before the {scene[0]} scene")
            torn += 1
            if torn == TORN_RETRIES:
                raise Failure(f"the pane shows no frame of any scene while waiting for the "
                              f"{scene[0]} scene:\n{show(lines)}\n{self.nearest(lines, scene)}")
            time.sleep(TORN_WAIT_SECONDS)

    def record(self, scene, lines, found):
        check_landmarks(self.args, scene[0], lines)
        self.seen.append((scene[0], found))

    def nearest(self, lines, scene):
        """The expected frame of scene closest to the pane, row by row."""
        best = None
        for seed, frames in self.frames.items():
            for text, indices in frames.items():
                if not in_scene(indices, scene):
                    continue
                rows = text.split("\n")
                differ = [r for r in range(len(rows)) if r >= len(lines) or rows[r] != lines[r]]
                if best is None or len(differ) < len(best[0]):
                    best = (differ, seed, in_scene(indices, scene)[0], rows)
        if best is None:
            return "(no expected frame to compare with)"
        differ, seed, index, rows = best
        report = [f"nearest: frame {index} for seed {seed}, {len(differ)} rows differ:"]
        for r in differ[:6]:
            report.append(f"  row {r} expected {rows[r]!r}")
            report.append(f"  row {r} shown    {lines[r] if r < len(lines) else None!r}")
        return "\n".join(report)


def check_landmarks(args, scene_name, lines):
    """What a person would look for, found without the frames' computation."""
    if scene_name == "man":
        if not any(man_shown(lines, args, picture) for picture in run_pictures(args.intro_dir)):
            raise Failure(f"no picture of the man in the middle of the pane:\n{show(lines)}")
    if scene_name == "title":
        top = lines[args.rows // 4]
        if "ZZZZ" not in top and "TTTT" not in top:
            raise Failure(f"the mark's top is not on row {args.rows // 4}:\n{show(lines)}")


def run_pictures(folder):
    pictures = []
    for name in RUN_PICTURE_NAMES:
        with open(os.path.join(folder, name + ".txt"), "rb") as file:
            pictures.append(file.read(RUN_PICTURE_MAX_BYTES).decode("latin-1").split("\n"))
    return pictures


def man_shown(lines, args, picture):
    """Whether picture is drawn with its top left cell at the screen's middle
    less 4 columns and 6 rows, clipped to what the pane shows."""
    left, top = args.columns // 2 - 4, args.rows // 2 - 6
    for r, row in enumerate(picture):
        y = top + r
        if not 0 <= y < args.rows:
            continue
        for c, cell in enumerate(row):
            x = left + c
            if 0 <= x < args.columns - 1 and lines[y][x] != cell:
                return False
    return True


def consistent_seeds(seen):
    """The seeds for which every capture shows a frame no earlier than the one before."""
    seeds = set.intersection(*(set(found) for _, found in seen))
    chains = {}
    for seed in sorted(seeds):
        chain, last = [], -1
        for _, found in seen:
            later = [i for i in found[seed] if i >= last]
            if not later:
                break
            last = later[0]
            chain.append(last)
        else:
            chains[seed] = chain
    return chains


def wait_for_text(tmux, text, started):
    while not any(text in line for line in tmux.capture()):
        if time.time() - started > DEADLINE_SECONDS:
            raise Failure(f"the pane never showed {text!r}:\n{show(tmux.capture())}")
        time.sleep(POLL_SECONDS)


def play(args, tmux):
    tmux.start(args.intro_dir, args.columns, args.rows, "exec ./intro")
    if tmux.pane_size() != f"{args.columns}x{args.rows}":
        raise Failure(f"the pane is {tmux.pane_size()}, not {args.columns}x{args.rows}")

    started = time.time()
    wait_for_text(tmux, dialogue_text.SCREEN_QUESTION, started)
    tmux.send(args.screen_answer, "Enter")
    wait_for_text(tmux, dialogue_text.RATE_QUESTION, started)
    before_seed = time.time()
    tmux.send(RATE_ANSWER, "Enter")
    run = Run(args, tmux, before_seed)
    while not frame_shaped(lines := tmux.capture(), args.columns, args.rows):
        if time.time() - before_seed > FIRST_FRAME_SECONDS:
            raise Failure(f"the pane never showed one whole frame ({args.rows} rows of "
                          f"{args.columns - 1} cells, none wrapped):\n{show(lines)}")
        time.sleep(POLL_SECONDS)
    after_seed = time.time()

    count = int(DEADLINE_SECONDS / FRAME_SECONDS) + 2
    for seed in range(int(before_seed), int(after_seed) + 1):
        run.frames[seed] = expected_frames(args, seed, count)

    for scene in SCENES:
        lines, found = run.wait_for(scene)
        first_seen = time.monotonic()
        run.record(scene, lines, found)
        for delay in LOOKS_AFTER:
            time.sleep(max(0.0, first_seen + delay - time.monotonic()))
            run.record(scene, *run.look(scene))
    # The message enters from the right some seconds into the title scene.
    message_row = args.rows * 3 // 4
    while True:
        lines, found = run.look(SCENES[2])
        if any(word.isalpha() and len(word) >= 3 for word in lines[message_row].split()):
            run.record(SCENES[2], lines, found)
            break
        run.check_deadline(f"the message on row {message_row}")
        time.sleep(POLL_SECONDS)

    chains = consistent_seeds(run.seen)
    if not chains:
        raise Failure("no one seed explains every capture in order: " +
                      "; ".join(f"{name} {found}" for name, found in run.seen))
    seed, chain = next(iter(chains.items()))
    pictures = ", ".join(f"{name} {index}" for (name, _), index in zip(run.seen, chain))
    print(f"{args.columns}x{args.rows}: seed {seed}, frames seen: {pictures}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--intro-dir", required=True, help="the folder of the intro and its assets")
    parser.add_argument("--expected-frames", required=True, help="the expected_frames program")
    parser.add_argument("--size", required=True, help="COLUMNSxROWS of the pane")
    parser.add_argument("--screen-answer", required=True, help="the answer that picks that size")
    args = parser.parse_args()
    args.columns, args.rows = (int(n) for n in args.size.split("x"))

    e2e.begin("tmux")
    with tempfile.TemporaryDirectory(prefix="sumbria-terminal-") as folder:
        # No sound output can open, so the intro never loads its module.
        tmux = Tmux(folder, no_sound.environment(folder))
        try:
            play(args, tmux)
        except Failure as failure:
            return e2e.finish([f"{args.size}: {failure}"])
        finally:
            tmux.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
