#!/usr/bin/env python3
"""What telnet viewers cost, on loopback, with the intro served as the
service serves it: systemd-socket-activate --inetd running the service's own
command line (ExecStart= of dist/sumbria-telnet@.service.in) for each
connection.

    bench/telnet_viewers.py --intro PATH --data DIR [--behind both] [--runs 3]
                            [crowd] [churn] [slow] [silent] [flood]

crowd   --viewers (1000) at once for --seconds (45), each from a loopback
        address of its own, straight to the service or through HAProxy with
        the shipped configuration (--behind direct, haproxy or both), --runs
        times each way: every stream the same bytes (the command line with
        --seed), frames a second and the longest gap, the time to the first
        frame, the CPU of the shows (and HAProxy's) in all, a viewer and
        scene by scene, PSS per viewer; then the spread over the runs
churn   --churn-viewers (200) that connect and leave at random for
        --churn-seconds (60), then how many processes are left
slow    one viewer that stops reading for --slow-seconds (60): its process's
        memory and the kernel's send queue, sampled each second
silent  one viewer that sends nothing at all: when it is let go, within
        --silent-seconds (75)
flood   one viewer that never reads and sends as fast as it can, in the show
        and in the dialogue, for --flood-seconds (20) each: its process's
        peak memory and CPU, and when it is let go

CPU is the scheduler's count for every thread of each process, to the
nanosecond. Every viewer says at once what telnet says when asked: DO ECHO
and DO SUPPRESS-GO-AHEAD, WILL NAWS with an 80x25 window, WILL
TERMINAL-TYPE and its name, VT100. Servers are stopped by their ids; every
wait is bounded.
"""

import argparse
import os
import pathlib
import random
import resource
import socket
import statistics
import subprocess
import sys
import tempfile
import time

here = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(here.parent / "tests" / "tools"))
from balancer import Balancer  # noqa: E402
from crowd import (GREETING, Arrival, Crowd, cpu_rate, machine_share,  # noqa: E402
                   machine_times, same_bytes, scene_costs, source)
from socket_activation import (Service, cpu_seconds, free_port, pss_kib,  # noqa: E402
                               service_command, status_kib)

IAC, WONT, NAWS = 255, 252, 31


def crowd_once(args, behind, folder):
    """One crowd, straight to the service or through HAProxy: what it saw,
    and what the shows and HAProxy cost."""
    service = Service(args.command + [f"--seed={args.seed}"], args.data)
    front = None
    try:
        port = service.port
        if behind == "haproxy":
            front = Balancer(args.balancer, folder, "127.0.0.1", free_port(),
                             [f"127.0.0.1:{service.port}"])
            port = front.port
        start = time.monotonic() + 0.5
        window = (start + 5, start + args.seconds)
        arrivals = [Arrival(source(i), start + i / args.viewers) for i in range(args.viewers)]
        crowd = Crowd(("127.0.0.1", port), arrivals, until=window[1] + 0.5, window=window)
        samples, pss, shows = [], [], []
        machine = None
        try:
            while time.monotonic() < window[1]:
                time.sleep(max(0.0, 1 - (time.monotonic() - start) % 1))
                now = time.monotonic()
                if now >= start + 2 and not shows:
                    shows = service.children()
                if now >= window[0] and machine is None:
                    machine = machine_times()
                if shows:
                    samples.append((now, cpu_seconds(shows),
                                    cpu_seconds([front.process.pid]) if front else 0.0))
                if now >= window[1] - 3 and not pss:
                    pss = [p for p in (pss_kib(pid) for pid in shows) if p is not None]
            machine = machine_share(machine, machine_times())
            seen = crowd.results()
        finally:
            crowd.stop()
        deadline = time.monotonic() + 30
        while service.children() and time.monotonic() < deadline:
            time.sleep(0.1)
        return {"seen": seen, "samples": samples, "pss": pss, "shows": len(shows),
                "start": start, "window": window, "left": len(service.children()),
                "machine": machine}
    finally:
        if front is not None:
            front.stop()
        service.stop()


def crowd(args):
    """--runs crowds each way asked, one after the other, then the spread of
    the CPU a viewer over the runs."""
    costs = {behind: [] for behind in args.behind}
    with tempfile.TemporaryDirectory() as folder:
        for run in range(1, args.runs + 1):
            for behind in args.behind:
                figures = crowd_once(args, behind, folder)
                costs[behind].append(report_crowd(args, behind, run, figures))
    if args.runs > 1 or len(args.behind) > 1:
        print(f"crowd, CPU a viewer over {args.runs} runs ({os.cpu_count()} CPUs): "
              "median (lowest to highest), % of a core")
        for behind, runs in costs.items():
            for what in runs[0]:
                values = sorted(r[what] * 100 for r in runs if what in r)
                print(f"  {behind}, {what}: {statistics.median(values):.4f} "
                      f"({values[0]:.4f} to {values[-1]:.4f})")


def report_crowd(args, behind, run, figures):
    seen, window, start = figures["seen"], figures["window"], figures["start"]
    n = max(1, figures["shows"])
    exact, length = same_bytes(seen)
    rates = [r for r in (s.frames_between(*window) for s in seen) if r is not None]
    gaps = sorted(s.longest_gap for s in seen)
    firsts = sorted(s.first_frame - s.connecting for s in seen if s.first_frame is not None)
    shows = cpu_rate(figures["samples"], start, 5, args.seconds, 1)
    where = "through HAProxy" if behind == "haproxy" else "straight to the service"
    busy, stolen = figures["machine"]
    print(f"crowd {run}, {where}: {len(seen)} viewers, {figures['shows']} processes, "
          f"measured {window[1] - window[0]:.1f} s; meanwhile {busy * 100:.0f} % of the "
          f"machine's {os.cpu_count()} CPUs busy (anyone's work), {stolen * 100:.1f} % stolen "
          f"by its host")
    print(f"  byte-exact: {exact} of {len(seen)} streams the same {length} bytes "
          f"(--seed={args.seed})")
    print(f"  frames a second: median {statistics.median(rates):.2f}, "
          f"lowest {min(rates):.2f}, highest {max(rates):.2f}")
    print(f"  longest gap between frames: {gaps[-1] * 1000:.0f} ms "
          f"(median of each viewer's longest {statistics.median(gaps) * 1000:.0f} ms)")
    print(f"  time to first frame: median {statistics.median(firsts) * 1000:.1f} ms, "
          f"slowest {firsts[-1] * 1000:.1f} ms ({len(firsts)} of {len(seen)} served)")
    print(f"  CPU of the shows: {shows:.3f} of a core in all, "
          f"{shows / n * 100:.4f} % of a core per viewer")
    cost = {"shows, 5 s to the end": shows / n}
    counted = (("the shows", 1), ("HAProxy", 2)) if behind == "haproxy" else (("the shows", 1),)
    for who, which in counted:
        scenes = scene_costs(figures["samples"], start, n, which)
        print(f"  CPU of {who} per viewer, scene by scene: "
              + ", ".join(f"{name} {c * 100:.4f} %" for name, c in scenes.items()))
        cost.update({f"{who.replace('the ', '')}, {name}": c for name, c in scenes.items()})
    if behind == "haproxy":
        balancer = cpu_rate(figures["samples"], start, 5, args.seconds, 2)
        print(f"  CPU of HAProxy: {balancer:.3f} of a core in all, "
              f"{balancer / n * 100:.4f} % of a core per viewer")
        cost["HAProxy, 5 s to the end"] = balancer / n
    pss = figures["pss"]
    print(f"  PSS per viewer: {statistics.mean(pss):.0f} KiB "
          f"(median {statistics.median(pss):.0f} KiB)")
    print(f"  after they left: {figures['left']} processes remain")
    return cost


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
            samples.append((rss, send_queue(service.port, peer), status_kib(pid, "VmHWM")))
            time.sleep(1.0)
        sock.setblocking(False)
        backlog, ending = 0, "still open"
        try:
            while True:
                chunk = sock.recv(1 << 16)
                if not chunk:
                    ending = "then closed"
                    break
                backlog += len(chunk)
        except BlockingIOError:
            pass
        except ConnectionResetError:
            ending = "then reset"
        rss = [r for r, _, _ in samples if r is not None]
        queues = [q for _, q, _ in samples if q is not None]
        peak = max((h for _, _, h in samples if h is not None), default=0)
        print(f"slow: one viewer that stopped reading for {args.slow_seconds} s")
        print(f"  its process: VmRSS {min(rss)}-{max(rss)} KiB while it lasted, VmHWM {peak} KiB; "
              + (f"let go after {ended_after:.0f} s" if ended_after else "still playing"))
        print(f"  the kernel's send queue: at most {max(queues) if queues else 0} bytes")
        print(f"  waiting when it read again: {backlog} bytes, {ending}")
        sock.close()
    finally:
        service.stop()


def silent(args):
    """A viewer who connects and says nothing at all, not even the answers
    to the options, and so is left in the dialogue."""
    service = Service(args.command, args.data)
    try:
        sock = socket.create_connection(("127.0.0.1", service.port), timeout=10)
        sock.setblocking(False)
        started = time.monotonic()
        let_go, received = None, 0
        while time.monotonic() - started < args.silent_seconds and let_go is None:
            time.sleep(0.1)
            try:
                while True:
                    chunk = sock.recv(1 << 16)
                    if not chunk:
                        let_go = time.monotonic() - started
                        break
                    received += len(chunk)
            except BlockingIOError:
                pass
            except ConnectionError:
                let_go = time.monotonic() - started
        print("silent: one viewer that sent nothing: "
              + (f"let go after {let_go:.1f} s" if let_go is not None
                 else f"still connected after {args.silent_seconds:.0f} s")
              + f", {received} bytes sent to it")
        sock.close()
    finally:
        service.stop()


def flood(args):
    """A viewer who never reads and sends as fast as it can, in the show
    (its window size said) and in the dialogue (a line that never ends)."""
    ways = {"in the show": GREETING, "in the dialogue": bytes([IAC, WONT, NAWS])}
    for way, greeting in ways.items():
        service = Service(args.command, args.data)
        try:
            sock = socket.socket()
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            sock.connect(("127.0.0.1", service.port))
            sock.sendall(greeting)
            deadline = time.monotonic() + 5
            while not service.children() and time.monotonic() < deadline:
                time.sleep(0.05)
            pid = service.children()[0]
            sock.setblocking(False)
            junk = b"x" * (1 << 16)
            started = time.monotonic()
            cpu_before = cpu_seconds([pid])
            sent, let_go, peak, cpu = 0, None, 0, 0.0
            next_sample = started
            while time.monotonic() - started < args.flood_seconds and let_go is None:
                try:
                    sent += sock.send(junk)
                except BlockingIOError:
                    time.sleep(0.001)
                except OSError:
                    let_go = time.monotonic() - started
                if time.monotonic() >= next_sample:
                    hwm = status_kib(pid, "VmHWM")
                    if hwm is None:
                        let_go = let_go or time.monotonic() - started
                    else:
                        peak, cpu = max(peak, hwm), cpu_seconds([pid]) - cpu_before
                    next_sample += 0.5
            took = (let_go or time.monotonic() - started)
            print(f"flood {way}: one viewer that never read and sent {sent / 1e6:.0f} MB in "
                  f"{took:.0f} s: its process's VmHWM at most {peak} KiB, "
                  f"{cpu / took * 100:.1f} % of a core; "
                  + (f"let go after {let_go:.0f} s" if let_go is not None else "still playing"))
            sock.close()
        finally:
            service.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--intro", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--units", default=str(here.parent / "dist"),
                        help="where the service's unit is, whose command line is run")
    parser.add_argument("--balancer",
                        default=str(here.parent / "dist" / "haproxy" / "sumbria-telnet.cfg"),
                        help="the HAProxy configuration that --behind haproxy fills in")
    parser.add_argument("--viewers", type=int, default=1000)
    parser.add_argument("--seconds", type=float, default=45)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--behind", default="direct",
                        help="direct, haproxy or both (direct,haproxy): how the crowd connects")
    parser.add_argument("--runs", type=int, default=1, help="crowds each way, one after the other")
    parser.add_argument("--churn-viewers", type=int, default=200)
    parser.add_argument("--churn-seconds", type=float, default=60)
    parser.add_argument("--slow-seconds", type=float, default=60)
    parser.add_argument("--silent-seconds", type=float, default=75)
    parser.add_argument("--flood-seconds", type=float, default=20)
    parser.add_argument("what", nargs="*", default=["crowd", "churn", "slow", "silent", "flood"])
    args = parser.parse_args()
    args.intro = os.path.abspath(args.intro)
    args.data = os.path.abspath(args.data)
    args.command = service_command(args.units, args.intro)
    args.behind = {"both": ["direct", "haproxy"]}.get(args.behind, args.behind.split(","))
    _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, 65536), hard))
    for what in args.what:
        {"crowd": crowd, "churn": churn, "slow": slow, "silent": silent, "flood": flood}[what](args)
    return 0


if __name__ == "__main__":
    sys.exit(main())
