"""The shipped HAProxy configuration (dist/haproxy/sumbria-telnet.cfg) run on
this machine, for the tests and benchmarks: the same file with its addresses
filled in, HAProxy in the foreground, and its runtime socket read.

    sys.path.insert(0, ".../tests/tools")
    import balancer
    front = balancer.Balancer(".../sumbria-telnet.cfg", folder, "127.0.0.1", port,
                              ["10.1.0.2:2323", ...])
    front.servers()     # {"h0": "UP", ...}
    front.sessions()    # [(viewer's address, server), ...]
    front.stop()

folder is the caller's: the filled file, the runtime socket and what HAProxy
says (its log among it) are made in it.
"""

import csv
import io
import os
import re
import signal
import socket
import subprocess
import time


class Failure(Exception):
    pass


def fill(text, bind, servers, runtime_socket):
    """The configuration text with the frontend bound to bind (ADDRESS:PORT),
    the first len(servers) server lines aimed at servers (ADDRESS:PORT each)
    and the rest left out, the runtime socket at runtime_socket and the log
    on standard error, a line per connection. Everything else is
    as shipped, except that without root the settings that need it (chroot,
    user, group) are left out."""
    lines, bound, aimed = [], 0, 0
    for line in text.splitlines():
        words = line.split()
        key = words[0] if words else ""
        if key == "bind":
            line, bound = f"    bind {bind}", bound + 1
        elif key == "server":
            if aimed >= len(servers):
                continue
            words[2] = servers[aimed]
            line, aimed = "    " + " ".join(words), aimed + 1
        elif key == "stats" and words[1:2] == ["socket"]:
            words[2] = runtime_socket
            line = "    " + " ".join(words)
        elif key == "log" and words[1:2] != ["global"]:
            line = "    log stderr format raw local0"
        elif key in ("chroot", "user", "group") and os.geteuid() != 0:
            continue
        lines.append(line)
    if bound != 1 or aimed != len(servers):
        raise Failure(f"the configuration has {bound} bind lines and room for {aimed} of "
                      f"{len(servers)} servers")
    return "\n".join(lines) + "\n"


class Balancer:
    """HAProxy running the shipped configuration, filled in, in the
    foreground (-db) until stop()."""

    def __init__(self, shipped, folder, address, port, servers):
        self.folder = str(folder)
        self.address, self.port = address, port
        self.runtime = os.path.join(self.folder, "haproxy.sock")
        self.config = os.path.join(self.folder, "haproxy.cfg")
        with open(shipped) as text, open(self.config, "w") as out:
            out.write(fill(text.read(), f"{address}:{port}", servers, self.runtime))
        self.said_path = os.path.join(self.folder, "haproxy.log")
        self.errors = open(self.said_path, "w")
        self.process = subprocess.Popen(["haproxy", "-db", "-f", self.config],
                                        stdout=self.errors, stderr=subprocess.STDOUT)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise Failure(f"haproxy ended with {self.process.returncode}: {self.said()}")
            try:
                if "Name: HAProxy" in self.command("show info"):
                    break
            except OSError:
                time.sleep(0.05)
        else:
            self.stop()
            raise Failure(f"haproxy's runtime socket did not answer: {self.said()}")

    def said(self):
        """What HAProxy wrote on its standard error: its warnings and its log."""
        with open(self.said_path, errors="replace") as said:
            return said.read()

    def command(self, line):
        """One command on the runtime socket, and its answer."""
        with socket.socket(socket.AF_UNIX) as runtime:
            runtime.settimeout(5)
            runtime.connect(self.runtime)
            runtime.sendall(line.encode() + b"\n")
            answer = bytearray()
            while True:
                chunk = runtime.recv(1 << 16)
                if not chunk:
                    return answer.decode(errors="replace")
                answer += chunk

    def servers(self):
        """Each server's state as HAProxy sees it now: UP, DOWN, ..."""
        text = self.command("show stat").lstrip("# ")
        return {row["svname"]: row["status"] for row in csv.DictReader(io.StringIO(text))
                if row["svname"] not in ("FRONTEND", "BACKEND")}

    def wait_servers(self, state, names, seconds):
        """Whether every server named is in state within seconds."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            now = self.servers()
            if all(now.get(name, "").startswith(state) for name in names):
                return True
            time.sleep(0.05)
        return False

    def sessions(self):
        """(viewer's address, server) for each viewer connected now."""
        found = []
        for line in self.command("show sess").splitlines():
            source = re.search(r" src=([0-9a-f.:]+):\d+ ", line)
            server = re.search(r" srv=(\S+)", line)
            if source and server:
                found.append((source.group(1), server.group(1)))
        return found

    def counted(self):
        """The stick table's current connections of each source."""
        found = {}
        for line in self.command("show table telnet").splitlines():
            key = re.search(r" key=(\S+) .*conn_cur=(\d+)", line)
            if key:
                found[key.group(1)] = int(key.group(2))
        return found

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.errors.close()
