#!/usr/bin/env python3
"""Keys in a real terminal, typed as a user types them at an interactive
shell: what is typed during the show never shows in the pane and never
reaches the shell afterwards, q ends the show from every scene with status 0
and the terminal as it was, and so does every other way out (the end of
--frames, Ctrl-C, Ctrl-\\, SIGTERM, SIGHUP), q in the dialogue is an answer
like any other, Ctrl-Z and fg give the terminal to the shell and back, the
pane is in colour with --color and the prompt clean after it, and
--screensaver serves as tmux's lock command.

    keys_test.py --intro PATH
"""

import argparse
import os
import pathlib
import re
import signal
import sys
import tempfile
import time

from tmux_rig import Failure, Tmux, children, frame_shaped, show, wait_until

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import dialogue_text  # noqa: E402
import e2e  # noqa: E402
import no_sound  # noqa: E402

COLUMNS, ROWS = 80, 24
PROMPT = "$ "
TYPED = "hello"
STATUS = re.compile(r"status=\d+")
# At 100 frames a second a frame lasts 20 ms: the map pan takes 4 s, the
# running man the next 3 s.
FAST = "--size=80x24 --fps=100 --no-music"
SCENE_SECONDS = {"map": 1.0, "man": 5.0, "title": 8.5}


class Shell:
    """An interactive shell in a pane, as a user has one."""

    def __init__(self, folder, env):
        self.folder = pathlib.Path(folder)
        self.tmux = Tmux(folder, env)
        self.tmux.start(folder, COLUMNS, ROWS,
                        f"env PS1='{PROMPT}' bash --norc --noprofile -i")
        wait_until(lambda: self.last_line() == PROMPT.rstrip(), 10, "the prompt", self.tmux)

    def last_line(self):
        lines = [line for line in self.tmux.capture() if line.strip()]
        return lines[-1].rstrip() if lines else ""

    def run(self, command):
        """Types command and Enter; it reports its status and the terminal's
        modes in files of the folder."""
        self.tmux.send("-l", command)
        self.tmux.send("Enter")

    def modes(self, name):
        path = self.folder / name
        wait_until(path.exists, 10, f"stty's report {name}", self.tmux)
        time.sleep(0.1)
        return path.read_text()

    def reports_status(self):
        """What `echo status=$?` said. A command line that fills its last row
        exactly has the next line joined to it in a capture."""
        def said():
            found = STATUS.findall("\n".join(self.tmux.capture()))
            return found[-1] if found else None
        wait_until(said, 10, "the status", self.tmux)
        return said()

    def stop(self):
        self.tmux.stop()


def framed(tmux):
    return frame_shaped(tmux.capture(), COLUMNS, ROWS)


def scene_case(intro, folder, env, scene, alternate):
    """Types during the scene, then q."""
    problems = []
    name = f"q in the {scene}" + (" on the alternate screen" if alternate else "")
    shell = Shell(folder, env)
    try:
        args = FAST + (" --alternate-screen" if alternate else "")
        shell.run(f"stty -a > before; {intro} {args}; echo status=$?; stty -a > after")
        wait_until(lambda: framed(shell.tmux), 10, "the first frame", shell.tmux)
        time.sleep(SCENE_SECONDS[scene])
        shell.tmux.send("-l", TYPED)
        for _ in range(10):
            lines = shell.tmux.capture()
            if any(TYPED in line for line in lines):
                problems.append(f"{name}: the typed text shows in the pane:\n{show(lines)}")
                break
            time.sleep(0.05)
        shell.tmux.send("q")
        status = shell.reports_status()
        after = shell.modes("after")
        before = shell.modes("before")
        wait_until(lambda: shell.last_line() == PROMPT.rstrip(), 5, "the prompt", shell.tmux)
        cursor = shell.tmux.show("#{cursor_flag}")
        alternate_on = shell.tmux.show("#{alternate_on}")
        lines = shell.tmux.capture()
    finally:
        shell.stop()
    if status != "status=0":
        problems.append(f"{name}: the shell says {status!r}")
    if after != before:
        problems.append(f"{name}: stty -a differs after the intro:\n{before}\n{after}")
    if cursor != "1" or alternate_on != "0":
        problems.append(f"{name}: cursor shown {cursor}, alternate screen on {alternate_on}")
    if any(TYPED in line for line in lines):
        problems.append(f"{name}: what was typed reached the shell:\n{show(lines)}")
    return problems


def ending_case(intro, folder, env, ending):
    """However the show ends, the terminal's modes are as they were."""
    shell = Shell(folder, env)
    frames = " --frames=50" if ending == "frames" else ""
    try:
        shell.run(f"stty -a > before; {intro} {FAST}{frames}")
        wait_until(lambda: framed(shell.tmux), 10, "the first frame", shell.tmux)
        if ending in ("C-c", "C-\\"):
            shell.tmux.send(ending)
        elif ending != "frames":
            intro_pid = next(pid for pid in children(shell.tmux.pane_pid))
            os.kill(intro_pid, getattr(signal, ending))
        # A shell leaves the rest of a line out after Ctrl-C or Ctrl-\\.
        wait_until(lambda: shell.last_line() == PROMPT.rstrip(), 10, "the prompt", shell.tmux)
        shell.run("stty -a > after")
        after = shell.modes("after")
        before = shell.modes("before")
    finally:
        shell.stop()
    if after != before:
        return [f"{ending}: stty -a differs after the intro:\n{before}\n{after}"]
    print(f"{ending}: the terminal's modes as before")
    return []


def dialogue_case(intro, folder, env):
    """q answers the screen question like any other bad choice; the show then
    ends on q."""
    problems = []
    shell = Shell(folder, env)
    try:
        shell.run(f"{intro} --no-music; echo status=$?")
        menu = dialogue_text.SCREEN_QUESTION
        wait_until(lambda: any(menu in line for line in shell.tmux.capture()), 10, "the menu",
                   shell.tmux)
        shell.tmux.send("q", "Enter")
        wait_until(lambda: sum(menu in line for line in shell.tmux.capture()) == 2, 5,
                   "the menu again", shell.tmux)
        shell.tmux.send("3", "Enter", "4", "Enter")
        wait_until(lambda: framed(shell.tmux), 10, "the first frame", shell.tmux)
        shell.tmux.send("q")
        status = shell.reports_status()
    finally:
        shell.stop()
    if status != "status=0":
        problems.append(f"q in the dialogue: the shell says {status!r}")
    return problems


def stop_case(intro, folder, env):
    """Ctrl-Z gives the shell its terminal as it was; fg takes it again; q ends."""
    problems = []
    shell = Shell(folder, env)
    try:
        shell.run(f"stty -a > before; {intro} {FAST} --alternate-screen")
        wait_until(lambda: framed(shell.tmux), 10, "the first frame", shell.tmux)
        shell.tmux.send("C-z")
        wait_until(lambda: shell.last_line() == PROMPT.rstrip(), 5, "the prompt after Ctrl-Z",
                   shell.tmux)
        stopped_alternate = shell.tmux.show("#{alternate_on}")
        shell.run("stty -a > stopped")
        stopped = shell.modes("stopped")
        before = shell.modes("before")
        shell.run("fg")
        wait_until(lambda: framed(shell.tmux) and shell.tmux.show("#{alternate_on}") == "1", 10,
                   "frames again", shell.tmux)
        shell.tmux.send("-l", TYPED)
        time.sleep(0.3)
        shown = shell.tmux.capture()
        shell.tmux.send("q")
        shell.run("echo status=$?")
        status = shell.reports_status()
    finally:
        shell.stop()
    if stopped != before or stopped_alternate != "0":
        problems.append(f"Ctrl-Z: the stopped intro left the terminal changed "
                        f"(alternate screen on {stopped_alternate}):\n{before}\n{stopped}")
    if any(TYPED in line for line in shown):
        problems.append(f"fg: the typed text shows in the pane:\n{show(shown)}")
    if status != "status=0":
        problems.append(f"q after fg: the shell says {status!r}")
    return problems


def colour_case(intro, folder, env):
    """In colour, the pane shows colours during the show, and after Ctrl-C
    the shell's prompt has none of them."""
    problems = []
    shell = Shell(folder, env)
    try:
        shell.run(f"{intro} {FAST} --color=auto")
        wait_until(lambda: framed(shell.tmux), 10, "the first frame", shell.tmux)
        time.sleep(1.0)
        during = shell.tmux("capture-pane", "-p", "-e", "-t", "intro")
        shell.tmux.send("C-c")
        wait_until(lambda: shell.last_line() == PROMPT.rstrip(), 5, "the prompt", shell.tmux)
        shell.run("echo after")
        wait_until(lambda: shell.last_line() == PROMPT.rstrip() and
                   any(line == "after" for line in shell.tmux.capture()), 5, "the echo",
                   shell.tmux)
        after = shell.tmux("capture-pane", "-p", "-e", "-t", "intro").rstrip("\n").split("\n")
    finally:
        shell.stop()
    if "\x1b[38;5;" not in during:
        problems.append("--color=auto: no colour in the pane during the show")
    tail = [line for line in after if line.strip()][-2:]
    if any("\x1b[" in line for line in tail):
        problems.append(f"--color=auto: colours left on the shell's lines after Ctrl-C: {tail!r}")
    return problems


def screensaver_case(intro, folder, env):
    """tmux runs the screensaver on the client's terminal when it is locked,
    and any key gives the pane back."""
    inner = Tmux(folder, env)
    inner.socket += "-inner"
    outer = Tmux(folder, env)
    problems = []
    try:
        inner.start(folder, COLUMNS, ROWS, f"env PS1='{PROMPT}' bash --norc --noprofile -i")
        inner("set-option", "-g", "lock-command", f"{intro} --screensaver")
        inner.send("-l", "echo still-here")
        inner.send("Enter")
        outer.start(folder, 100, 30, f"tmux -L {inner.socket} -f /dev/null attach -t intro")
        wait_until(lambda: any("still-here" in line for line in outer.capture()), 10,
                   "the attached client", outer)
        client = inner("list-clients", "-F", "#{client_name}").split()[0]
        inner("lock-client", "-t", client)
        # Locked, the client's whole terminal is the show's, at its own size.
        wait_until(lambda: frame_shaped(outer.capture(), 100, 30), 10, "the screensaver", outer)
        if any(dialogue_text.SCREEN_QUESTION in line for line in outer.capture()):
            problems.append("--screensaver asked a question")
        outer.send("x")
        wait_until(lambda: any("still-here" in line for line in outer.capture()), 10,
                   "the pane back after a key", outer)
    except Failure as failure:
        problems.append(f"--screensaver as tmux's lock command: {failure}")
    finally:
        outer.stop()
        inner.stop()
    return problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--intro", type=pathlib.Path, required=True)
    args = parser.parse_args()
    # The program as built reads its pictures where it runs; the panes run elsewhere.
    intro = f"{args.intro.resolve()} --data={args.intro.resolve().parent}"
    e2e.begin("tmux")
    problems = []
    with tempfile.TemporaryDirectory(prefix="sumbria-keys-") as tmp:
        env = no_sound.environment(pathlib.Path(tmp) / "no-sound")
        env["TERM"] = "xterm-256color"
        cases = [lambda folder, s=s, a=a: scene_case(intro, folder, env, s, a)
                 for s in ("map", "man", "title") for a in (False, True)]
        cases += [lambda folder, e=e: ending_case(intro, folder, env, e)
                  for e in ("frames", "C-c", "C-\\", "SIGTERM", "SIGHUP")]
        cases += [lambda folder: dialogue_case(intro, folder, env),
                  lambda folder: colour_case(intro, folder, env),
                  lambda folder: stop_case(intro, folder, env),
                  lambda folder: screensaver_case(intro, folder, env)]
        for number, case in enumerate(cases):
            folder = os.path.join(tmp, str(number))
            os.mkdir(folder)
            try:
                problems += case(folder)
            except Failure as failure:
                problems.append(str(failure))
    return e2e.finish(problems, f"{len(cases)} cases passed")


if __name__ == "__main__":
    sys.exit(main())
