"""What the terminal tests share: a tmux server of their own, on a socket in
a private folder, with one pane of a given size, and the helpers that look at
what the pane shows."""

import os
import signal
import subprocess
import time


class Failure(Exception):
    pass


class Tmux:
    """One tmux server of our own, on a socket in a private folder."""

    def __init__(self, folder, env):
        self.socket = f"sumbria-{os.getpid()}"
        self.env = dict(env, TMUX_TMPDIR=folder)
        self.env.pop("TMUX", None)
        self.env.pop("TMUX_PANE", None)
        self.server_pid = None
        self.pane_pid = None

    def __call__(self, *args):
        result = subprocess.run(
            ["tmux", "-L", self.socket, "-f", "/dev/null", *args],
            env=self.env,
            capture_output=True,
            timeout=60,
            check=False,
        )
        if result.returncode != 0:
            raise Failure(
                f"tmux {' '.join(args)}: {result.stderr.decode(errors='replace').strip()}"
            )
        return result.stdout.decode("latin-1")

    def start(self, folder, columns, rows, command):
        """A pane of columns x rows running command in folder, kept on the
        screen once command has ended."""
        self(
            "new-session", "-d", "-s", "intro", "-x", str(columns), "-y", str(rows),
            "-c", folder, command,
            ";", "set-option", "-g", "status", "off",
            ";", "set-option", "-g", "remain-on-exit", "on",
        )
        self.server_pid = int(self("display-message", "-p", "#{pid}"))
        self.pane_pid = int(self("display-message", "-p", "-t", "intro", "#{pane_pid}"))

    def show(self, format_text):
        return self("display-message", "-p", "-t", "intro", format_text).strip()

    def pane_size(self):
        return self.show("#{pane_width}x#{pane_height}")

    def resize(self, columns, rows):
        self("resize-window", "-t", "intro", "-x", str(columns), "-y", str(rows))

    def capture(self):
        """The pane's rows: -J joins a wrapped row with the next, and with it
        each row keeps the blanks that were written but not the cells never
        written, so a frame's row is exactly its written cells."""
        return self("capture-pane", "-p", "-J", "-t", "intro").split("\n")[:-1]

    def send(self, *keys):
        self("send-keys", "-t", "intro", *keys)

    def stop(self):
        if self.server_pid is None:
            return
        try:
            self("kill-server")
        except (Failure, subprocess.TimeoutExpired):
            pass
        for pid in (self.server_pid, self.pane_pid):
            if pid is not None and not wait_gone(pid, 5.0):
                os.kill(pid, signal.SIGKILL)


def wait_until(condition, seconds, what, tmux):
    """Returns once condition() holds; fails, showing the pane, after seconds."""
    end = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > end:
            raise Failure(f"gave up waiting for {what}; the pane shows:\n{show(tmux.capture())}")
        time.sleep(0.02)


def wait_gone(pid, seconds):
    """True once the process has gone (or is a zombie), False if it is still there."""
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        try:
            with open(f"/proc/{pid}/stat") as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return True
        except (FileNotFoundError, ProcessLookupError):
            return True
        time.sleep(0.01)
    return False


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as listing:
            return [int(child) for child in listing.read().split()]
    except (FileNotFoundError, ProcessLookupError):
        return []


def frame_shaped(lines, columns, rows):
    return len(lines) == rows and all(len(line) == columns - 1 for line in lines)


def show(lines):
    return "\n".join(f"{r:3} {len(line):3} |{line}|" for r, line in enumerate(lines))
