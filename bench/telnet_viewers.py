#!/usr/bin/env python3
"""What telnet viewers cost, on loopback, with the intro served as the
service serves it: systemd-socket-activate --inetd running the service's own
command line (sumbria --telnet --time-limit=900 --fps=25) for each connection.

    bench/telnet_viewers.py --intro PATH --data DIR [crowd] [churn] [slow]

crowd   --viewers (1000) at once for --seconds (30): every stream the same
        bytes, frames a second and the longest gap, the time to the first
        frame, total and per-viewer CPU, PSS per viewer
churn   --churn-viewers (200) that connect and leave at random for
        --churn-seconds (60), then how many processes are left
slow    one viewer that stops reading for --slow-seconds (60): its process's
        memory and the kernel's send queue, sampled each second

Every viewer says at once what telnet says when asked: WILL NAWS with an
80x25 window, WILL TERMINAL-TYPE and its name, VT100. The server is stopped by its id; every wait is bounded.
"""

import argparse
import os
import pathlib
import random
import resource
import selectors
import socket
import statistics
import subprocess
import sys
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "tools"))
from socket_activation import Service, cpu_seconds, pss_kib, service_command, status_kib  # noqa: E402

IAC, SB, SE, WILL, WONT = 255, 250, 240, 251, 252
NAWS, TTYPE = 31, 24
GREETING = bytes([IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE,
                  IAC, WILL, TTYPE, IAC, SB, TTYPE, 0]) + b"VT100" + bytes([IAC, SE])
# The banner's last line, after which the frames come.
BANNER_END = b"Ctrl-c.\x1b[0m\r\n\r\n"
FRAME_LINES = 25


class Stream:
    def __init__(self, port):
        self.started = time.monotonic()
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.sock.sendall(GREETING)
        self.sock.setblocking(False)
        self.data = bytearray()
        self.frames_from = None  # where the frames start in data
        self.first_frame = None  # seconds from connecting to the first whole frame
        self.arrivals = []  # (time, bytes so far) once the frames come

    def take(self, now):
        try:
            chunk = self.sock.recv(1 << 16)
        except BlockingIOError:
            return True
        if not chunk:
            return False
        self.data += chunk
        if self.frames_from is None:
            at = self.data.find(BANNER_END)
            if at >= 0:
                self.frames_from = at + len(BANNER_END)
        if self.frames_from is not None:
            self.arrivals.append((now, len(self.data)))
            if self.first_frame is None and self.frames(len(self.data)) >= 1:
                self.first_frame = now - self.started
        return True

    def frames(self, upto):
        """Whole frames in data up to upto: each is a lead and 24 more line ends."""
        if self.frames_from is None:
            return 0
        return (self.data.count(b"\r\n", self.frames_from, upto) + 1) // FRAME_LINES


def crowd(args):
    service = Service(args.command, args.data)
    streams = []
    selector = selectors.DefaultSelector()
    try:
        for _ in range(args.viewers):
            stream = Stream(service.port)
            streams.append(stream)
            selector.register(stream.sock, selectors.EVENT_READ, stream)
        connected = time.monotonic()
        pids = service.children()
        cpu_before = cpu_seconds(pids)
        measured_from = None
        end = connected + args.seconds
        while time.monotonic() < end:
            for key, _ in selector.select(0.5):
                if not key.data.take(time.monotonic()):
                    selector.unregister(key.fileobj)
            if measured_from is None and time.monotonic() > connected + 5:
                measured_from = time.monotonic()
                pids = service.children()
                cpu_before = cpu_seconds(pids)
        measured = time.monotonic() - measured_from
        cpu = cpu_seconds(pids) - cpu_before
        pss = [p for p in (pss_kib(pid) for pid in pids) if p is not None]
        shortest = min(len(s.data) for s in streams)
        first = bytes(streams[0].data[:shortest])
        exact = sum(bytes(s.data[:shortest]) == first for s in streams)
        # Rate and gaps over the measured stretch, from each stream's arrivals.
        rates, gaps = [], []
        for s in streams:
            window = [(t, n) for t, n in s.arrivals if t >= measured_from]
            if len(window) >= 2:
                frames = s.frames(window[-1][1]) - s.frames(window[0][1])
                rates.append(frames / (window[-1][0] - window[0][0]))
                gaps.append(max(b[0] - a[0] for a, b in zip(window, window[1:])))
        firsts = sorted(s.first_frame for s in streams if s.first_frame is not None)
        print(f"crowd: {len(streams)} viewers, {len(pids)} processes, measured {measured:.1f} s")
        print(f"  byte-exact: {exact} of {len(streams)} streams the same {shortest} bytes")
        print(f"  frames a second: median {statistics.median(rates):.2f}, "
              f"lowest {min(rates):.2f}, highest {max(rates):.2f}")
        print(f"  longest gap between frames: {max(gaps) * 1000:.0f} ms "
              f"(median of each viewer's longest {statistics.median(gaps) * 1000:.0f} ms)")
        print(f"  time to first frame: median {statistics.median(firsts) * 1000:.1f} ms, "
              f"slowest {firsts[-1] * 1000:.1f} ms")
        print(f"  CPU: {cpu / measured:.3f} of a core in all, "
              f"{cpu / measured / max(1, len(pids)) * 100:.4f} % of a core per viewer")
        print(f"  PSS per viewer: {statistics.mean(pss):.0f} KiB "
              f"(median {statistics.median(pss):.0f} KiB)")
    finally:
        for stream in streams:
            stream.sock.close()
        deadline = time.monotonic() + 30
        while service.children() and time.monotonic() < deadline:
            time.sleep(0.1)
        print(f"  after they left: {len(service.children())} processes remain")
        service.stop()


def churn(args):
    service = Service(args.command, args.data)
    rng = random.Random(1)
    slots = {}
    connections = 0
    ways = {"close": 0, "reset": 0, "ctrl-c": 0}
    try:
        end = time.monotonic() + args.churn_seconds
        while time.monotonic() < end:
            now = time.monotonic()
            for slot in range(args.churn_viewers):
                entry = slots.get(slot)
                if entry is not None and entry[1] > now:
                    try:
                        entry[0].recv(1 << 16)
                    except (BlockingIOError, ConnectionError):
                        pass
                    continue
                if entry is not None:
                    sock = entry[0]
                    way = rng.choice(sorted(ways))
                    ways[way] += 1
                    try:
                        if way == "reset":
                            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                            b"\1\0\0\0\0\0\0\0")
                        elif way == "ctrl-c":
                            sock.send(b"\x03")
                    except OSError:
                        pass
                    sock.close()
                sock = socket.create_connection(("127.0.0.1", service.port), timeout=10)
                sock.sendall(GREETING)
                sock.setblocking(False)
                connections += 1
                slots[slot] = (sock, now + rng.uniform(0.05, 3.0))
            time.sleep(0.02)
        for sock, _ in slots.values():
            sock.close()
        deadline = time.monotonic() + 30
        while service.children() and time.monotonic() < deadline:
            time.sleep(0.1)
        left = service.children()
        statuses = service.statuses()[1:]
        print(f"churn: {connections} connections by {args.churn_viewers} viewers in "
              f"{args.churn_seconds} s, left by {ways}")
        print(f"  processes left: {len(left)}; statuses: {len(statuses)} ended, "
              f"{sum(1 for s in statuses if s == 0)} with 0")
    finally:
        service.stop()


def send_queue(port, peer_port):
    """The server side's unsent bytes on the connection, from ss."""
    result = subprocess.run(["ss", "-tnH", "state", "all", f"sport = :{port}",
                             f"dport = :{peer_port}"], capture_output=True, text=True,
                            timeout=10, check=False)
    fields = result.stdout.split()
    return int(fields[2]) if len(fields) >= 3 else None


def slow(args):
    service = Service(args.command, args.data)
    try:
        sock = socket.socket()
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.connect(("127.0.0.1", service.port))
        sock.sendall(GREETING)
        time.sleep(1.0)
        sock.recv(1 << 16)
        pid = service.children()[0]
        peer = sock.getsockname()[1]
        samples = []
        started = time.monotonic()
        ended_after = None
        while time.monotonic() - started < args.slow_seconds:
            rss = status_kib(pid, "VmRSS")
            if rss is None and ended_after is None:
                ended_after = time.monotonic() - started
            samples.append((rss, send_queue(service.port, peer)))
            time.sleep(1.0)
        sock.setblocking(False)
        backlog = 0
        try:
            while True:
                chunk = sock.recv(1 << 16)
                if not chunk:
                    break
                backlog += len(chunk)
        except BlockingIOError:
            pass
        rss = [r for r, _ in samples if r is not None]
        queues = [q for _, q in samples if q is not None]
        print(f"slow: one viewer that stopped reading for {args.slow_seconds} s")
        print(f"  its process: VmRSS {min(rss)}-{max(rss)} KiB while it lasted; "
              + (f"let go after {ended_after:.0f} s" if ended_after else "still playing"))
        print(f"  the kernel's send queue: at most {max(queues) if queues else 0} bytes")
        print(f"  waiting when it read again: {backlog} bytes")
        sock.close()
    finally:
        service.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--intro", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--units", default=str(pathlib.Path(__file__).resolve().parents[1] / "dist"),
                        help="where the service's unit is, whose command line is run")
    parser.add_argument("--viewers", type=int, default=1000)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--churn-viewers", type=int, default=200)
    parser.add_argument("--churn-seconds", type=float, default=60)
    parser.add_argument("--slow-seconds", type=float, default=60)
    parser.add_argument("runs", nargs="*", default=["crowd", "churn", "slow"])
    args = parser.parse_args()
    args.intro = os.path.abspath(args.intro)
    args.data = os.path.abspath(args.data)
    args.command = service_command(args.units, args.intro)
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 65536), hard))
    for run in args.runs:
        {"crowd": crowd, "churn": churn, "slow": slow}[run](args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
