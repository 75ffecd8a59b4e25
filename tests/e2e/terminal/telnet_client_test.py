#!/usr/bin/env python3
"""The real telnet client in a tmux pane, watching the intro served on
loopback by systemd-socket-activate --inetd: the pane's size arrives and the
frames fill it, a resize of the pane is followed, Ctrl-C ends the show within
a second and telnet says the connection closed; in telnet's character mode
the dialogue is answered with Enter.

    telnet_client_test.py --intro PATH --data DIR

Each server is stopped by its id; every wait is bounded.
"""

import argparse
import os
import pathlib
import sys
import tempfile
import time

from tmux_rig import Failure, Tmux, frame_shaped, wait_until

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "program"))
from telnet_test import Service  # noqa: E402

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import e2e  # noqa: E402

CLOSED = "Connection closed by foreign host."


def shows_frame(tmux, columns, rows):
    return lambda: frame_shaped(tmux.capture(), columns, rows)


def says_closed(tmux):
    return lambda: any(CLOSED in line for line in tmux.capture())


def watch(args, folder, env):
    """Size, resize and Ctrl-C in telnet's usual line mode."""
    service = Service(args.intro, args.data, ["--seed=1", "--fps=25"])
    tmux = Tmux(folder, env)
    try:
        tmux.start(folder, 100, 30, f"telnet 127.0.0.1 {service.port}")
        wait_until(shows_frame(tmux, 100, 30), 15, "a 100x30 frame", tmux)
        tmux.resize(72, 20)
        wait_until(shows_frame(tmux, 72, 20), 10, "a 72x20 frame after the resize", tmux)
        if says_closed(tmux)():
            raise Failure("the connection closed before Ctrl-C")
        sent = time.monotonic()
        tmux.send("C-c")
        wait_until(says_closed(tmux), 5, "telnet to say the connection closed", tmux)
        took = time.monotonic() - sent
        if took > 1.0:
            raise Failure(f"Ctrl-C took {took:.2f} s to end the show")
        statuses = service.wait_children(2, 10)
        if statuses[1:] != [0]:
            raise Failure(f"the viewer's process ended with {statuses[1:]}")
        print(f"size, resize and Ctrl-C: closed {took:.2f} s after Ctrl-C")
    finally:
        tmux.stop()
        service.stop()


def character_mode(args, folder, env):
    """The rate asked and answered in character mode, where Enter is CR NUL."""
    service = Service(args.intro, args.data, ["--seed=1"])
    tmux = Tmux(folder, env)
    try:
        tmux.start(folder, 80, 24, f"telnet 127.0.0.1 {service.port}")
        wait_until(lambda: any("Escape character" in line for line in tmux.capture()), 10,
                   "telnet to connect", tmux)
        tmux.send("C-]")
        wait_until(lambda: any("telnet>" in line for line in tmux.capture()), 5,
                   "telnet's prompt", tmux)
        tmux.send("-l", "mode character")
        tmux.send("Enter")
        wait_until(lambda: any("Select frames per second" in line for line in tmux.capture()), 10,
                   "the rate question", tmux)
        tmux.send("-l", "4")
        tmux.send("Enter")
        wait_until(shows_frame(tmux, 80, 24), 10, "an 80x24 frame after the answer", tmux)
        tmux.send("C-c")
        wait_until(says_closed(tmux), 5, "telnet to say the connection closed", tmux)
        statuses = service.wait_children(2, 10)
        if statuses[1:] != [0]:
            raise Failure(f"the viewer's process ended with {statuses[1:]}")
        print("character mode: answered, shown, ended by Ctrl-C")
    finally:
        tmux.stop()
        service.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--intro", required=True)
    parser.add_argument("--data", required=True)
    args = parser.parse_args()
    args.intro = os.path.abspath(args.intro)
    args.data = os.path.abspath(args.data)
    e2e.begin("tmux", "telnet")
    env = dict(os.environ, TERM="xterm", LC_ALL="C.UTF-8")
    try:
        for run in (watch, character_mode):
            with tempfile.TemporaryDirectory() as folder:
                run(args, folder, env)
    except Failure as failure:
        return e2e.finish([str(failure)])
    return e2e.finish([], "telnet client: fine")


if __name__ == "__main__":
    sys.exit(main())
