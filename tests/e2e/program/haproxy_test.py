#!/usr/bin/env python3
"""The shipped HAProxy configuration (dist/haproxy/sumbria-telnet.cfg) in
front of three services on loopback, each systemd-socket-activate --inetd
running the service's own command line:

    haproxy_test.py --intro PATH --data DIR --dist DIR CASE

CASE is one of: config (haproxy -c accepts the file as shipped, its
servers named by addresses only), per_source (the health checks start no
show, eight viewers from one address are served and the ninth refused while
another address is served, the table counts them, and a place freed is
taken again; the viewers spread over the hosts), failover (a host killed:
its viewers closed at once, the others untouched, and viewers arriving
before the checks have noticed all served by the hosts left).
Every process is stopped by its id; every wait is bounded.
"""

import argparse
import ipaddress
import os
import pathlib
import select
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import balancer  # noqa: E402
import e2e  # noqa: E402
import socket_activation  # noqa: E402

Failure = socket_activation.Failure
IAC, SB, SE, WILL = 255, 250, 240, 251
NAWS = 31
GREETING = bytes([IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE])
BANNER_END = b"Ctrl-c.\x1b[0m\r\n\r\n"


def expect(condition, message):
    if not condition:
        raise Failure(message)


class Viewer:
    """A telnet viewer from an address of its own choosing, with an 80x25
    window, who reads without blocking whatever comes and leaves when the
    connection is closed."""

    def __init__(self, source, port):
        self.source = source
        self.sock = socket.socket()
        self.sock.bind((source, 0))
        self.sock.settimeout(5)
        self.raw = bytearray()
        self.closed = None  # when the other side closed
        try:
            self.sock.connect(("127.0.0.1", port))
            self.sock.sendall(GREETING)
        except (ConnectionResetError, BrokenPipeError):
            # A connection refused at once may be reset before the viewer
            # has seen the handshake end, or said a word.
            self.closed = time.monotonic()
            self.sock.close()
            return
        self.sock.setblocking(False)

    def read(self):
        while self.closed is None:
            try:
                chunk = self.sock.recv(1 << 16)
            except BlockingIOError:
                return
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                # As telnet does, the viewer goes when the other side has.
                self.closed = time.monotonic()
                self.sock.close()
                return
            self.raw += chunk

    def showing(self):
        """Whether a frame has come after the banner."""
        at = self.raw.find(BANNER_END)
        return at >= 0 and self.raw.count(b"\r\n", at) >= 25

    def close(self):
        self.sock.close()


def read_for(viewers, seconds, until=None):
    """Reads every viewer for seconds, or until until() holds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        open_ones = [v for v in viewers if v.closed is None]
        if not open_ones or (until is not None and until()):
            return
        ready, _, _ = select.select([v.sock for v in open_ones], [], [], 0.05)
        for viewer in open_ones:
            if viewer.sock in ready:
                viewer.read()


class Rig:
    """Three services on loopback ports of their own, and HAProxy with the
    shipped configuration in front of them."""

    def __init__(self, args, folder):
        command = socket_activation.service_command(args.dist, args.intro) + ["--seed=1"]
        self.hosts = []
        self.front = None
        try:
            for _ in range(3):
                self.hosts.append(socket_activation.Service(command, args.data))
            self.port = socket_activation.free_port()
            self.front = balancer.Balancer(
                pathlib.Path(args.dist) / "haproxy" / "sumbria-telnet.cfg", folder,
                "127.0.0.1", self.port, [f"127.0.0.1:{h.port}" for h in self.hosts])
            expect(self.front.wait_servers("UP", ["h0", "h1", "h2"], 10),
                   f"the hosts are not up: {self.front.servers()}")
        except BaseException:
            self.stop()
            raise

    def accepted(self):
        """Connections each host has accepted, its probe's left out."""
        return [h.connections() - 1 for h in self.hosts]

    def stop(self):
        if self.front is not None:
            self.front.stop()
        for host in self.hosts:
            host.stop()


def case_config(args):
    shipped = pathlib.Path(args.dist) / "haproxy" / "sumbria-telnet.cfg"
    result = subprocess.run(["haproxy", "-c", "-f", str(shipped)], capture_output=True,
                            text=True, timeout=30, check=False)
    said = result.stdout + result.stderr
    expect(result.returncode == 0 and "[WARNING]" not in said and "[ALERT]" not in said,
           f"haproxy -c: {said}")
    # A server named by a host name would need a resolver to start at all.
    servers = [line.split()[2] for line in shipped.read_text().splitlines()
               if line.split()[:1] == ["server"]]
    expect(len(servers) == 3, f"servers: {servers}")
    for server in servers:
        address, _, port = server.rpartition(":")
        expect(ipaddress.ip_address(address) in ipaddress.ip_network("192.0.2.0/24")
               and port == "2323", f"a server at {server}")
    print(f"haproxy -c: {said.strip()}")


def case_per_source(args):
    with tempfile.TemporaryDirectory() as folder:
        rig = Rig(args, folder)
        viewers = []
        try:
            # A check every second on each host: three each, and no show started.
            time.sleep(3.5)
            expect(rig.accepted() == [0, 0, 0],
                   f"the health checks started shows: {rig.accepted()} connections accepted")
            same = "127.65.0.1"
            viewers = [Viewer(same, rig.port) for _ in range(8)]
            read_for(viewers, 10, lambda: all(v.showing() for v in viewers))
            expect(all(v.showing() for v in viewers), "not every one of eight viewers was served")
            ninth, other = Viewer(same, rig.port), Viewer("127.65.0.2", rig.port)
            read_for([ninth, other], 5, lambda: ninth.closed and other.showing())
            expect(ninth.closed is not None and not ninth.raw,
                   f"the ninth from one address got {len(ninth.raw)} bytes and "
                   f"{'was' if ninth.closed else 'was not'} closed")
            expect(other.showing(), "a viewer from another address was not served")
            counted = rig.front.counted()
            expect(counted.get(f"::ffff:{same}") == 8 and counted.get("::ffff:127.65.0.2") == 1,
                   f"the table counts {counted}")
            # Served viewers spread over the hosts, the fewest first (not all
            # of one source on one host, nor one host filled first).
            on = [server for _, server in rig.front.sessions()]
            counts = sorted(on.count(name) for name in ("h0", "h1", "h2"))
            expect(len(on) == 9 and counts[0] >= 2, f"nine viewers on the hosts: {counts}")
            expect(sum(rig.accepted()) == 9, f"accepted: {rig.accepted()}")
            # A place given back is a place again.
            viewers[0].close()
            deadline = time.monotonic() + 5
            while rig.front.counted().get(f"::ffff:{same}") != 7 and time.monotonic() < deadline:
                time.sleep(0.05)
            again = Viewer(same, rig.port)
            viewers.append(again)
            read_for([again], 5, again.showing)
            expect(again.showing(), "a viewer taking a freed place was not served")
            for viewer in viewers + [ninth, other]:
                viewer.close()
            ended = [h.wait_children(1 + n, 10)[1:] for h, n in zip(rig.hosts, rig.accepted())]
            expect(all(statuses == [0] * len(statuses) for statuses in ended),
                   f"statuses: {ended}")
            print(f"eight served from {same}, the ninth refused, checks started no show; "
                  f"table {counted}")
        finally:
            for viewer in viewers:
                viewer.close()
            rig.stop()


def case_failover(args):
    with tempfile.TemporaryDirectory() as folder:
        rig = Rig(args, folder)
        viewers, late = [], []
        try:
            viewers = [Viewer(f"127.66.0.{i + 1}", rig.port) for i in range(6)]
            read_for(viewers, 10, lambda: all(v.showing() for v in viewers))
            expect(all(v.showing() for v in viewers), "not all six viewers were served")
            where = dict(rig.front.sessions())
            dead = rig.hosts[0]
            doomed = [v for v in viewers if where.get(v.source) == "h0"]
            spared = [v for v in viewers if v not in doomed]
            expect(doomed and spared, f"the viewers on the hosts: {where}")
            killed = time.monotonic()
            dead.kill()
            # Newcomers before the checks notice: the dead host has the fewest
            # connections, so each is sent there first.
            late = [Viewer(f"127.66.1.{i + 1}", rig.port) for i in range(6)]
            expect(time.monotonic() - killed < 1.0, "the newcomers took a second to connect")
            read_for(viewers + late, 5, lambda: all(v.closed for v in doomed)
                     and all(v.showing() for v in late))
            after = [v.closed - killed for v in doomed if v.closed]
            expect(len(after) == len(doomed) and max(after) < 1.0,
                   f"the dead host's viewers closed after {after} s")
            expect(all(v.showing() for v in late),
                   f"{sum(not v.showing() for v in late)} of 6 newcomers were not served")
            for viewer in spared:
                viewer.raw.clear()
            read_for(spared, 1.0)
            expect(all(v.closed is None and len(v.raw) > 10000 for v in spared),
                   "a viewer of a host left was disturbed")
            on = [server for _, server in rig.front.sessions()]
            expect("h0" not in on and len(on) == len(spared) + len(late), f"after the kill: {on}")
            print(f"the dead host's viewers closed after {max(after) * 1000:.0f} ms, "
                  f"six newcomers served by the two left")
        finally:
            for viewer in viewers + late:
                viewer.close()
            rig.stop()


CASES = {"config": case_config, "per_source": case_per_source, "failover": case_failover}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--intro", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--dist", required=True)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    args.intro = os.path.abspath(args.intro)
    args.data = os.path.abspath(args.data)
    e2e.begin("haproxy", "systemd-socket-activate")
    try:
        CASES[args.case](args)
    except (Failure, balancer.Failure) as failure:
        return e2e.finish([f"{args.case}: {failure}"])
    return e2e.finish([], f"haproxy {args.case}: fine")


if __name__ == "__main__":
    sys.exit(main())
