#!/usr/bin/env python3
"""A recording made in a real terminal plays back to what that terminal
showed: the intro runs with --record in a tmux pane of 80x25 and is ended
there in the title scene (Ctrl-C, in colour; q); then `asciinema play` plays the recording in a fresh pane
of the same size, and the two panes, colours and all, must show the same
rows, but for the shell's own line after the intro.

    record_replay_test.py --intro PATH
"""

import argparse
import pathlib
import sys
import tempfile

from tmux_rig import Failure, Tmux, children, frame_shaped, show, wait_until

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import e2e  # noqa: E402
import no_sound  # noqa: E402

COLUMNS, ROWS = 80, 25
PHASE_SECONDS = 60.0

# name, the intro's arguments, the key that ends it in the title scene, the
# status the shell reports: the way out of a signal handler, and the
# program's own
CASES = [
    ("Ctrl-C in the title scene, in colour",
     "--size=80x25 --fps=100 --seed=3 --no-music --color=always", "C-c", 130),
    ("q in the title scene", "--size=80x25 --fps=100 --seed=4 --no-music", "q", 0),
]


def in_title(lines):
    return frame_shaped(lines, COLUMNS, ROWS) and (
        "ZZZZ" in lines[ROWS // 4] or "TTTT" in lines[ROWS // 4])


def screen(tmux):
    """The pane's rows with their colours (capture-pane -e), cursor aside."""
    return tmux("capture-pane", "-p", "-e", "-t", "intro").split("\n")[:-1]


def report_row(lines):
    return next((row for row, line in enumerate(lines) if "status=" in line), len(lines) - 1)


def run_in_pane(folder, env, command, ending=None):
    """Runs command in a pane of its own under a shell that reports its
    status; ending(tmux), if given, ends it. Returns the pane's rows then."""
    tmux = Tmux(str(folder), env)
    try:
        tmux.start(str(folder), COLUMNS, ROWS,
                   f"sh -c 'trap : INT; {command}; echo \"status=$?\"; sleep 600'")
        wait_until(lambda: children(tmux.pane_pid), 10, "the command to start", tmux)
        if ending is not None:
            ending(tmux)
        wait_until(lambda: any("status=" in line for line in tmux.capture()), PHASE_SECONDS,
                   "the shell's report", tmux)
        return screen(tmux), tmux.capture()
    finally:
        tmux.stop()


def play_case(intro, root, env, case):
    name, args, key, status = case
    folder = root / name.split()[0]
    (folder / "shown").mkdir(parents=True)
    (folder / "played").mkdir()
    cast = folder / "show.cast"

    def key_in_title(tmux):
        wait_until(lambda: in_title(tmux.capture()), PHASE_SECONDS, "the title scene", tmux)
        tmux.send(key)

    shown, shown_text = run_in_pane(
        folder / "shown", env, f"{intro} --data={intro.parent} {args} --record={cast}",
        key_in_title)
    played, played_text = run_in_pane(folder / "played", env,
                                      f"asciinema play --speed=4 {cast}")
    shown_at, played_at = report_row(shown_text), report_row(played_text)
    print(f"{name}: the intro's pane says {shown_text[shown_at]!r} in row {shown_at}, the "
          f"player's {played_text[played_at]!r} in row {played_at}")
    problems = []
    if shown_text[shown_at] != f"status={status}" or played_text[played_at] != "status=0":
        problems.append(f"{name}: the shells said {shown_text[shown_at]!r} and "
                        f"{played_text[played_at]!r}:\n{show(shown_text)}\n{show(played_text)}")
    # Above the shells' reports, the same rows in the same colours.
    differ = [row for row, (a, b) in enumerate(zip(shown[:shown_at], played[:played_at]))
              if a != b]
    mark = any("ZZZZ" in line or "TTTT" in line for line in shown_text[:shown_at])
    if shown_at != played_at or differ or not mark:
        problems.append(f"{name}: the replay differs from what the terminal showed in rows "
                        f"{differ}:\n{show(shown_text)}\n{show(played_text)}")
    return problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--intro", type=pathlib.Path, required=True)
    args = parser.parse_args()
    intro = args.intro.resolve()
    e2e.begin("tmux", "asciinema")
    problems = []
    with tempfile.TemporaryDirectory(prefix="sumbria-replay-") as tmp:
        root = pathlib.Path(tmp)
        env = dict(no_sound.environment(root), TERM="xterm-256color", COLORTERM="")
        for case in CASES:
            try:
                problems += play_case(intro, root, env, case)
            except Failure as failure:
                problems.append(f"{case[0]}: {failure}")
    return e2e.finish(problems)


if __name__ == "__main__":
    sys.exit(main())
