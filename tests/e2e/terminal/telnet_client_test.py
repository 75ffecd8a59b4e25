#!/usr/bin/env python3
"""The real telnet client in a tmux pane, watching the intro served on
loopback by systemd-socket-activate --inetd. The server puts the client in
character mode: the pane's size arrives and the frames fill it, a resize of
the pane is followed, letters typed during the show never show in the pane,
and q alone ends the show within a second, telnet saying the connection
closed; the dialogue is echoed as it is typed, Backspace included, and
Ctrl-C ends the show.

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
    """Size, resize, keys typed during the show, and q."""
    service = Service(args.intro, args.data, ["--seed=1", "--fps=25"])
    tmux = Tmux(folder, env)
    try:
        tmux.start(folder, 100, 30, f"telnet 127.0.0.1 {service.port}")
        wait_until(shows_frame(tmux, 100, 30), 15, "a 100x30 frame", tmux)
        tmux.resize(72, 20)
        wait_until(shows_frame(tmux, 72, 20), 10, "a 72x20 frame after the resize", tmux)
        typed = "bcdefgh"
        for key in typed:
            tmux.send("-l", key)
            for _ in range(5):
                pane = tmux.capture()
                if any(typed[:3] in line or typed[-3:] in line for line in pane):
                    raise Failure(f"typed letters in the pane:\n{chr(10).join(pane)}")
                time.sleep(0.02)
        if says_closed(tmux)():
            raise Failure("the connection closed before q")
        sent = time.monotonic()
        tmux.send("-l", "q")
        wait_until(says_closed(tmux), 5, "telnet to say the connection closed", tmux)
        took = time.monotonic() - sent
        if took > 1.0:
            raise Failure(f"q took {took:.2f} s to end the show")
        statuses = service.wait_children(2, 10)
        if statuses[1:] != [0]:
            raise Failure(f"the viewer's process ended with {statuses[1:]}")
        print(f"size, resize, keys unseen and q: closed {took:.2f} s after q")
    finally:
        tmux.stop()
        service.stop()


def dialogue(args, folder, env):
    """The rate asked and answered, echoed by the server as it is typed, and
    Ctrl-C."""
    service = Service(args.intro, args.data, ["--seed=1"])
    tmux = Tmux(folder, env)
    try:
        tmux.start(folder, 80, 24, f"telnet 127.0.0.1 {service.port}")
        wait_until(lambda: any("Select frames per second" in line for line in tmux.capture()), 10,
                   "the rate question", tmux)
        tmux.send("-l", "49")
        tmux.send("BSpace")
        wait_until(lambda: tmux.capture()[-1].startswith("?4") or
                   any(line.rstrip() == "?4" for line in tmux.capture()), 5,
                   "the answer echoed and edited", tmux)
        tmux.send("Enter")
        wait_until(shows_frame(tmux, 80, 24), 10, "an 80x24 frame after the answer", tmux)
        sent = time.monotonic()
        tmux.send("C-c")
        wait_until(says_closed(tmux), 5, "telnet to say the connection closed", tmux)
        took = time.monotonic() - sent
        if took > 1.0:
            raise Failure(f"Ctrl-C took {took:.2f} s to end the show")
        statuses = service.wait_children(2, 10)
        if statuses[1:] != [0]:
            raise Failure(f"the viewer's process ended with {statuses[1:]}")
        print(f"dialogue echoed, answered, ended by Ctrl-C {took:.2f} s after it")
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
        for run in (watch, dialogue):
            with tempfile.TemporaryDirectory() as folder:
                run(args, folder, env)
    except Failure as failure:
        return e2e.finish([str(failure)])
    return e2e.finish([], "telnet client: fine")


if __name__ == "__main__":
    sys.exit(main())
