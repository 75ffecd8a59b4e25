#!/usr/bin/env python3
"""The show served from three hosts behind HAProxy, all on this machine. Each
host is a network namespace of its own with a veth link to this one, serving
the show as the socket unit does: systemd-socket-activate --inetd running
the service's own command line (from dist/sumbria-telnet@.service.in, with
--seed so that streams can be compared). HAProxy runs here with the shipped
configuration (dist/haproxy/sumbria-telnet.cfg), its addresses filled in,
and the viewers connect to it on loopback, each from an address of its own.

    bench/telnet_cluster.py --intro PATH --data DIR [--viewers 1500] [--seconds 60]

In one run, in this order:
per source  nine viewers from one address: eight served, the ninth refused
crowd       --viewers at once for --seconds: every stream the same bytes,
            frames a second each, the time to the first frame, the CPU of
            HAProxy and of the shows, PSS a viewer
kill        a host killed mid-show (its server and shows, SIGKILL): when its
            viewers were closed, the other viewers' streams through it,
            viewers arriving every 50 ms for 3 s after it and 150 arriving
            together 0.5 s after it, and when HAProxy marked it down
vanish      another host's own end of its link set down, so that what is
            sent to it goes nowhere (and a blackhole route for the test
            subnet, so that nothing for it is ever "reached" by the default
            route): when HAProxy marked it down and closed its viewers, and
            viewers arriving every 100 ms for 5 s after it

It needs root. Everything it makes is named after sumbria-bench-PID (the
namespaces) or sbbPID (the links), lives in a private 10.x.0.0/16 and on
loopback, and is removed on the way out, after a failure or Ctrl-C too; a
namespace left by a run that was killed outright is removed by the next.
It stops by itself after --deadline seconds at most. The exit status is 1
when a property above does not hold.
"""

import argparse
import os
import pathlib
import resource
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time

here = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(here.parent / "tests" / "tools"))
import balancer  # noqa: E402
import socket_activation  # noqa: E402
from socket_activation import cpu_seconds, pss_kib  # noqa: E402
from crowd import (Arrival, Crowd, cpu_rate, machine_share, machine_times,  # noqa: E402
                   same_bytes, scene_costs, source)

PREFIX = "sumbria-bench-"
# The blackhole routes of the hosts' subnets carry this routing protocol
# number, so that one left behind is known as ours.
ROUTE_PROTOCOL = "213"
PORT = 2323
# timeout connect in the shipped configuration.
CONNECT_TIMEOUT = 0.5


class Stopped(Exception):
    pass


def run(*command, check=True):
    result = subprocess.run(command, capture_output=True, text=True, timeout=30, check=False)
    if check and result.returncode != 0:
        raise RuntimeError(f"{' '.join(command)}: {result.stderr.strip()}")
    return result.stdout


def alive(pid):
    try:
        os.kill(pid, 0)
        return True
    except ProcessLookupError:
        return False
    except PermissionError:
        return True


def namespace_pids(name):
    return [int(p) for p in run("ip", "netns", "pids", name, check=False).split()]


def kill_namespace(name):
    for pid in namespace_pids(name):
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass


class Network:
    """The hosts' namespaces and links, and the blackhole route of their
    subnet; cleanup() undoes what was made, in reverse."""

    def __init__(self, count):
        self.tag = f"{PREFIX}{os.getpid()}"
        self.undo = []
        self.names = [f"{self.tag}-h{i}" for i in range(count)]
        self.links = [f"sbb{os.getpid()}h{i}" for i in range(count)]
        self.subnet = self.free_subnet()

    @staticmethod
    def free_subnet():
        routes = run("ip", "-4", "route", "show", "table", "all")
        for second in range(213, 250):
            if f"10.{second}." not in routes:
                return second
        raise RuntimeError("no free 10.x.0.0/16 for the hosts")

    def address(self, index, side=2):
        return f"10.{self.subnet}.{index}.{side}"

    @staticmethod
    def remove_stale():
        """Namespaces of runs whose process is gone, what runs in them, and
        our blackhole routes that no run's links are in any more."""
        for line in run("ip", "netns", "list", check=False).splitlines():
            name = line.split()[0] if line.split() else ""
            owner = name[len(PREFIX):].split("-")[0]
            if name.startswith(PREFIX) and owner.isdigit() and not alive(int(owner)):
                kill_namespace(name)
                run("ip", "netns", "del", name, check=False)
                print(f"  removed {name}, left by a run that was killed")
        addresses = run("ip", "-4", "-o", "addr", "show", check=False)
        for line in run("ip", "-4", "route", "show", "type", "blackhole", "proto", ROUTE_PROTOCOL,
                        check=False).splitlines():
            net = line.split()[1] if len(line.split()) > 1 else ""
            if net.startswith("10.") and f" {net.rsplit('.', 2)[0]}." not in addresses:
                run("ip", "route", "del", "blackhole", net, "proto", ROUTE_PROTOCOL,
                    "metric", "4000", check=False)
                print(f"  removed the route {net}, left by a run that was killed")

    def build(self):
        net = f"10.{self.subnet}.0.0/16"
        route = ("blackhole", net, "proto", ROUTE_PROTOCOL, "metric", "4000")
        run("ip", "route", "add", *route)
        self.undo.append(("ip", "route", "del", *route))
        for index, (name, link) in enumerate(zip(self.names, self.links)):
            run("ip", "netns", "add", name)
            self.undo.append(("ip", "netns", "del", name))
            peer = f"{link}p"
            run("ip", "link", "add", link, "type", "veth", "peer", "name", peer)
            self.undo.append(("ip", "link", "del", link))
            run("ip", "link", "set", peer, "netns", name)
            run("ip", "addr", "add", f"{self.address(index, 1)}/24", "dev", link)
            run("ip", "link", "set", link, "up")
            inside = ("ip", "netns", "exec", name, "ip")
            run(*inside, "addr", "add", f"{self.address(index)}/24", "dev", peer)
            run(*inside, "link", "set", peer, "up")
            run(*inside, "link", "set", "lo", "up")

    def cut(self, index):
        """The host's own end of its link down, as when the host vanishes:
        what is sent to it goes nowhere and nothing says so."""
        run("ip", "netns", "exec", self.names[index], "ip", "link", "set",
            f"{self.links[index]}p", "down")

    def cleanup(self):
        for name in self.names:
            kill_namespace(name)
        for command in reversed(self.undo):
            run(*command, check=False)
        self.undo = []


class States(threading.Thread):
    """When HAProxy first saw each server in a state other than UP."""

    def __init__(self, front):
        super().__init__(daemon=True)
        self.front = front
        self.down = {}
        self.done = threading.Event()

    def run(self):
        while not self.done.is_set():
            try:
                states = self.front.servers()
            except OSError:
                states = {}
            now = time.monotonic()
            for name, state in states.items():
                if not state.startswith("UP") and name not in self.down:
                    self.down[name] = now
            self.done.wait(0.05)


class Verdict:
    def __init__(self):
        self.failed = []

    def check(self, holds, what):
        if not holds:
            self.failed.append(what)
            print(f"  NOT AS IT SHOULD BE: {what}")


def ms(seconds):
    return f"{seconds * 1000:.0f} ms"


def spread(values, unit=""):
    values = sorted(values)
    return (f"median {statistics.median(values):.2f}{unit}, lowest {values[0]:.2f}{unit}, "
            f"highest {values[-1]:.2f}{unit}")


def unserved(group, since, event):
    """A line for each viewer of group that got no frame, times from since."""
    for s in group:
        if s.first_frame is None:
            ended = s.closed or (s.connecting if s.error else None)
            print(f"    not served: arrived {ms(s.connecting - since)} after {event}, "
                  + (f"{s.error or s.how} {ms(ended - since)} after it" if ended
                     else "still waiting") + f", {s.total} bytes, from {s.source}")


def per_source(front, verdict):
    start = time.monotonic() + 0.2
    arrivals = [Arrival("127.63.0.1", start + 0.05 * i) for i in range(9)]
    crowd = Crowd(("127.0.0.1", front.port), arrivals, until=start + 4, workers=1)
    time.sleep(3)
    counted = front.counted().get("::ffff:127.63.0.1")
    seen = crowd.results()
    served = [s for s in seen[:8] if s.first_frame is not None]
    ninth = seen[8]
    # Refused: closed before a byte came, by an end of file or a reset.
    ended = ninth.closed or (ninth.error and ninth.connecting)
    refused = ninth.total == 0 and bool(ended)
    print(f"per source: nine viewers from 127.63.0.1: {len(served)} of the first 8 served, "
          f"the ninth {'refused' if refused else 'not refused'}"
          + (f" ({ninth.error or ninth.how}, {ms(ended - ninth.connecting)} after connecting)"
             if refused else "") + f"; the table counted {counted}")
    verdict.check(len(served) == 8 and refused and counted == 8,
                  "eight served from one address and the ninth refused")


def measure(args, network, hosts, front, verdict):
    viewers = args.viewers
    start = time.monotonic() + 0.5
    crowd_end = start + args.seconds
    kill_at = crowd_end + 2
    vanish_at = kill_at + 15
    end = vanish_at + 15
    arrivals = [Arrival(source(i), start + 1.5 * i / viewers) for i in range(viewers)]
    index = viewers
    trickle = [Arrival(source(index + k), kill_at + 0.05 * (k + 1)) for k in range(60)]
    index += len(trickle)
    burst = [Arrival(source(index + k), kill_at + 0.5) for k in range(150)]
    index += len(burst)
    late = [Arrival(source(index + k), vanish_at + 0.1 * (k + 1)) for k in range(50)]
    everyone = arrivals + trickle + burst + late
    window = (start + 5, crowd_end)
    states = States(front)
    states.start()
    crowd = Crowd(("127.0.0.1", front.port), everyone, until=end, window=window, workers=6)
    try:
        samples = []  # (time, CPU of the shows, CPU of HAProxy)
        shows = []
        pss = []
        machine = None
        while time.monotonic() < crowd_end:
            time.sleep(max(0.0, 1 - (time.monotonic() - start) % 1))
            now = time.monotonic()
            if now >= start + 2 and not shows:
                shows = [pid for host in hosts for pid in host.children()]
            if now >= window[0] and machine is None:
                machine = machine_times()
            if shows:
                samples.append((now, cpu_seconds(shows), cpu_seconds([front.process.pid])))
            if now >= crowd_end - 3 and not pss:
                pss = [p for p in (pss_kib(pid) for pid in shows) if p is not None]
                balancer_pss = pss_kib(front.process.pid)
        machine = machine_share(machine, machine_times())
        time.sleep(max(0.0, kill_at - 0.5 - time.monotonic()))
        before_kill = dict(front.sessions())
        time.sleep(max(0.0, kill_at - time.monotonic()))
        killed = time.monotonic()
        hosts[0].kill()
        kill_took = time.monotonic() - killed
        time.sleep(max(0.0, kill_at + 5 - time.monotonic()))
        after_kill = front.sessions()
        time.sleep(max(0.0, vanish_at - 0.5 - time.monotonic()))
        before_vanish = dict(front.sessions())
        time.sleep(max(0.0, vanish_at - time.monotonic()))
        vanished = time.monotonic()
        network.cut(1)
        seen = crowd.results()
    finally:
        crowd.stop()
        states.done.set()
    states.join(1)
    report_crowd(args, seen[:viewers], samples, shows, pss, balancer_pss, start, window, machine,
                 verdict)
    report_kill(seen, viewers, trickle, burst, before_kill, after_kill, killed, kill_took,
                vanished, states.down.get("h0"), verdict)
    report_vanish(seen, len(everyone) - len(late), before_vanish, vanished, end,
                  states.down.get("h1"), verdict)


def report_crowd(args, crowd, samples, shows, pss, balancer_pss, start, window, machine,
                 verdict):
    viewers = len(crowd)
    served = [s for s in crowd if s.first_frame is not None]
    exact, length = same_bytes(crowd)
    fps = [r for r in (s.frames_between(*window) for s in crowd) if r is not None]
    firsts = sorted(s.first_frame - s.connecting for s in served)
    gaps = sorted(s.longest_gap for s in crowd)
    measured = window[1] - window[0]
    shows_cpu = cpu_rate(samples, start, 5, args.seconds, 1)
    front_cpu = cpu_rate(samples, start, 5, args.seconds, 2)
    n = max(1, len(shows))
    print(f"crowd: {viewers} viewers at once for {args.seconds:.0f} s through HAProxy, "
          f"{len(shows)} shows on 3 hosts, measured {measured:.0f} s; meanwhile "
          f"{machine[0] * 100:.0f} % of the machine's CPUs busy (anyone's work), "
          f"{machine[1] * 100:.1f} % stolen by its host")
    print(f"  served: {len(served)} of {viewers}; byte-exact: {exact} of {viewers} streams "
          f"the same {length} bytes (--seed={args.seed})")
    print(f"  frames a second each: {spread(fps)}")
    print(f"  longest gap between frames: {ms(gaps[-1])} (median of each viewer's longest "
          f"{ms(statistics.median(gaps))})")
    print(f"  time to first frame: median {ms(statistics.median(firsts))}, "
          f"99th percentile {ms(firsts[int(len(firsts) * 0.99) - 1])}, slowest {ms(firsts[-1])}")
    print(f"  CPU of the shows: {shows_cpu:.3f} of a core in all, {shows_cpu / n * 100:.4f} % "
          f"of a core a viewer, {shows_cpu / n * 1000:.2f} cores per 1000 viewers")
    print(f"  CPU of HAProxy: {front_cpu:.3f} of a core in all, {front_cpu / n * 100:.4f} % "
          f"of a core a viewer, {front_cpu / n * 1000:.2f} cores per 1000 viewers")
    for who, which in (("the shows", 1), ("HAProxy", 2)):
        costs = scene_costs(samples, start, n, which)
        print(f"  CPU of {who} a viewer, scene by scene: "
              + ", ".join(f"{name} {cost * 100:.4f} %" for name, cost in costs.items())
              + (f" ({costs['whole show'] * 1000:.2f} cores per 1000 viewers for whole shows)"
                 if "whole show" in costs else ""))
    print(f"  PSS a viewer: {statistics.mean(pss):.0f} KiB (median {statistics.median(pss):.0f} "
          f"KiB), {statistics.mean(pss) * 1000 / 1024:.0f} MiB per 1000 viewers; HAProxy "
          f"{balancer_pss / 1024:.1f} MiB in all")
    sent = statistics.median(r for r in (s.bytes_between(*window) for s in crowd) if r is not None)
    print(f"  sent a viewer: {sent / 1000:.1f} kB/s, {sent * 8 * 1000 / 1e6:.0f} Mbit/s per 1000 "
          f"viewers")
    verdict.check(len(served) == viewers, "every viewer of the crowd served")
    verdict.check(exact == viewers, "every stream of the crowd the same bytes")
    # The service's 12.5 frames a second, less a twentieth, and less one frame
    # for where the ticks that count them fall.
    verdict.check(fps and min(fps) >= 12.5 * 0.95 - 1 / max(1.0, measured - 1),
                  "every viewer within a twentieth of 12.5 frames a second")


def report_kill(seen, viewers, trickle, burst, before, after, killed, kill_took, vanished, down,
                verdict):
    crowd = seen[:viewers]
    doomed = [s for s in crowd if before.get(s.source) == "h0"]
    spared = [s for s in crowd if before.get(s.source) in ("h1", "h2")]
    closed = sorted(s.closed - killed for s in doomed if s.closed is not None)
    touched = [s for s in spared if (s.closed is not None and s.closed < vanished)
               or any(killed - 1 <= t <= killed + 5 for t, _ in s.stalls)]
    rates = [r for r in (s.frames_between(killed, killed + 5) for s in spared) if r is not None]
    exact, length = same_bytes(spared)
    print(f"kill: host h0 killed (its server and its {len(doomed)} shows, in {ms(kill_took)}) "
          f"{'and marked down after ' + ms(down - killed) if down else 'and never marked down'}")
    print(f"  its viewers: {len(closed)} of {len(doomed)} closed, "
          + (f"median {ms(statistics.median(closed))}, last {ms(closed[-1])} after the kill"
             if closed else "none"))
    print(f"  the other {len(spared)}: {len(spared) - len(touched)} untouched (no close, no stall "
          f"of 250 ms or more around the kill); frames a second in the 5 s after it: "
          f"{spread(rates)}; {exact} of {len(spared)} the same {length} bytes")
    first = len(crowd)
    groups = (("arriving every 50 ms for 3 s after the kill", seen[first:first + len(trickle)]),
              ("arriving together 0.5 s after the kill",
               seen[first + len(trickle):first + len(trickle) + len(burst)]))
    for name, group in groups:
        # A connection the host's kernel took just before the host died is
        # reset with it; only those arriving after the kill are counted.
        during = len(group)
        group = [s for s in group if s.connecting >= killed + kill_took]
        during -= len(group)
        served = [s for s in group if s.first_frame is not None]
        waits = sorted(s.first_frame - s.connecting for s in served)
        print(f"  {len(group)} new viewers {name}"
              + (f" ({during} more arrived while it was being killed)" if during else "")
              + f": {len(served)} served"
              + (f", first frame median {ms(statistics.median(waits))}, slowest {ms(waits[-1])} "
                 f"after connecting" if served else ""))
        unserved(group, killed, "the kill")
        verdict.check(len(served) == len(group), f"every new viewer {name} served")
        # Served within 3 s of the kill: each new viewer's first frame
        # within 3 s of its arrival, the kill being at most 3 s before.
        verdict.check(not waits or waits[-1] <= 3.0,
                      f"every new viewer {name} served within 3 s")
    on = [server for _, server in after]
    print(f"  5 s after the kill: {on.count('h0')} viewers on h0, {on.count('h1')} on h1, "
          f"{on.count('h2')} on h2")
    verdict.check(len(closed) == len(doomed) and closed and closed[-1] < 1.0,
                  "the killed host's viewers closed within a second")
    verdict.check(not touched and exact == len(spared), "the other viewers untouched")
    verdict.check(on.count("h0") == 0, "no viewer on the killed host")


def report_vanish(seen, first_late, before, vanished, end, down, verdict):
    doomed = [s for s in seen[:first_late] if before.get(s.source) == "h1"]
    spared = [s for s in seen[:first_late] if before.get(s.source) == "h2"]
    closed = sorted(s.closed - vanished for s in doomed if s.closed is not None)
    touched = [s for s in spared if s.closed is not None
               or any(vanished - 1 <= t for t, _ in s.stalls)]
    late = seen[first_late:]
    served = [s for s in late if s.first_frame is not None]
    waits = sorted(s.first_frame - s.connecting for s in served)
    print(f"vanish: host h1's own end of its link down, "
          f"{'marked down after ' + ms(down - vanished) if down else 'never marked down'}")
    print(f"  its viewers: {len(closed)} of {len(doomed)} closed, "
          + (f"median {ms(statistics.median(closed))}, last {ms(closed[-1])} after the link "
             f"went down" if closed else "none"))
    print(f"  the {len(spared)} on h2: {len(spared) - len(touched)} untouched")
    print(f"  {len(late)} new viewers arriving every 100 ms for 5 s after it: {len(served)} "
          f"served" + (f", first frame median {ms(statistics.median(waits))}, slowest "
                       f"{ms(waits[-1])} after connecting" if served else ""))
    unserved(late, vanished, "the link went down")
    # A viewer whose connection to the vanished host was still being tried
    # when it was marked down is closed with that host's viewers; anyone
    # else is sent on to the host left.
    trying = CONNECT_TIMEOUT + 0.1
    lost = [s for s in late if s.first_frame is None
            and not (down and down - trying <= s.connecting <= down)]
    verdict.check(down is not None and down - vanished <= 10,
                  "the vanished host marked down within 10 s")
    verdict.check(len(closed) == len(doomed) and closed and closed[-1] <= 10,
                  "the vanished host's viewers closed within 10 s")
    verdict.check(not touched, "the viewers on h2 untouched")
    verdict.check(not lost, "every new viewer after the link went down served, but for those "
                  "still connecting to it when it was marked down")


def keep_logs(folder, front, names, hosts):
    keep = pathlib.Path(folder)
    keep.mkdir(parents=True, exist_ok=True)
    if front is not None:
        (keep / "haproxy.log").write_text(front.said())
    for name, host in zip(names, hosts):
        (keep / f"{name}.log").write_text(host.text())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--intro", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--units", default=str(here.parent / "dist"),
                        help="where the service's unit and the HAProxy configuration are")
    parser.add_argument("--viewers", type=int, default=1500)
    parser.add_argument("--seconds", type=float, default=60)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--deadline", type=float, default=600,
                        help="seconds after which the run stops, whatever it is doing")
    parser.add_argument("--keep", help="a folder to copy HAProxy's log and the hosts' logs to")
    args = parser.parse_args()
    if os.geteuid() != 0:
        print("telnet cluster: not measured: network namespaces need root")
        return 0
    args.intro, args.data = os.path.abspath(args.intro), os.path.abspath(args.data)
    command = socket_activation.service_command(args.units, args.intro) + [f"--seed={args.seed}"]
    wanted = 4 * args.viewers + 1000
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if hard < wanted:
        hard = wanted
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, wanted), hard))

    def stop(signum, _frame):
        raise Stopped(f"stopped by signal {signum}")
    # Ctrl-C too, even where the shell that started this ignores it.
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGALRM):
        signal.signal(signum, stop)
    signal.alarm(int(args.deadline))

    version = subprocess.run(["haproxy", "-v"], capture_output=True, text=True, check=False)
    print(f"Three hosts behind HAProxy: {os.cpu_count()} CPUs, {version.stdout.splitlines()[0]}")
    Network.remove_stale()
    network = Network(3)
    hosts, front = [], None
    verdict = Verdict()
    folder = tempfile.TemporaryDirectory()
    try:
        network.build()
        for index, name in enumerate(network.names):
            hosts.append(socket_activation.Service(command, args.data, network.address(index),
                                                   PORT, netns=name))
        front = balancer.Balancer(
            pathlib.Path(args.units) / "haproxy" / "sumbria-telnet.cfg", folder.name, "127.0.0.1",
            socket_activation.free_port(), [f"{network.address(i)}:{PORT}" for i in range(3)])
        if not front.wait_servers("UP", ["h0", "h1", "h2"], 10):
            raise RuntimeError(f"the hosts are not up: {front.servers()}")
        per_source(front, verdict)
        measure(args, network, hosts, front, verdict)
        left = hosts[2].children()
        deadline = time.monotonic() + 20
        while left and time.monotonic() < deadline:
            time.sleep(0.2)
            left = hosts[2].children()
        print(f"after they left: {len(left)} processes remain on h2, the host left running")
        verdict.check(not left, "no process left once the viewers left")
    except (Stopped, KeyboardInterrupt) as why:
        print(f"telnet cluster: {why or 'interrupted'}; cleaning up", file=sys.stderr)
        verdict.failed.append("stopped")
    finally:
        signal.alarm(0)
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(signum, signal.SIG_IGN)
        steps = [front.stop] if front is not None else []
        steps += [host.kill for host in hosts]
        if args.keep:
            steps.append(lambda: keep_logs(args.keep, front, network.names, hosts))
        for step in steps + [network.cleanup, folder.cleanup]:
            try:
                step()
            except Exception as failure:  # the rest of the cleanup still runs
                print(f"telnet cluster: while cleaning up: {failure!r}", file=sys.stderr)
    if verdict.failed:
        print(f"telnet cluster: {len(verdict.failed)} not as they should be: "
              + "; ".join(verdict.failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
