#!/usr/bin/env python3
"""The built intro as a telnet service on loopback, each connection handed to
its own process by systemd-socket-activate --inetd, as the socket unit does:

    telnet_test.py --intro PATH --data DIR --units DIR CASE

CASE is one of: units (systemd-analyze verify on the service's units, the
socket's with the balanced backend's drop-in), nc
(the dialogue answered by nc), line_ends, rate_limit (a viewer's rate held
to 100 frames a second), options (window size followed, a
resize followed, terminal type deciding colour, TIMING-MARK), ends (what
ends the show, each at once and with status 0), time_limit, crowd (a few
hundred viewers at once, every stream the same bytes, no process left),
character_mode (the server's echo in the dialogue, nothing typed shown in
the show, a lone q), silent (a viewer who types nothing let go after a
minute), nc_ends (nc ends by itself after the show), flood (clients that
never read and flood answers: each viewer's peak memory bounded).
Every server is stopped by its id; every wait is bounded.
"""

import argparse
import os
import pathlib
import re
import select
import socket
import subprocess
import sys
import tempfile
import time

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
IP, BRK, ECHO, SGA, TM, NAWS, TTYPE = 244, 243, 1, 3, 6, 31, 24


sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import e2e  # noqa: E402
import socket_activation  # noqa: E402

Failure = socket_activation.Failure


class Service(socket_activation.Service):
    """systemd-socket-activate on a loopback port, running the intro for
    each connection with --telnet and the arguments given."""

    def __init__(self, intro, data, arguments):
        super().__init__([intro, "--telnet", *arguments], data)


class Viewer:
    """One client on a raw socket, which says what a telnet client would."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.raw = bytearray()

    def send(self, data):
        self.sock.sendall(data)

    def read_for(self, seconds, until=None):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            ready, _, _ = select.select([self.sock], [], [], max(0.0, deadline - time.monotonic()))
            if not ready:
                break
            chunk = self.sock.recv(65536)
            if not chunk:
                return True  # the connection was closed
            self.raw += chunk
            if until is not None and until(self):
                break
        return False

    def text(self):
        """What the viewer's screen is sent, with the telnet commands left out."""
        out = bytearray()
        data = bytes(self.raw)
        i = 0
        while i < len(data):
            if data[i] != IAC:
                out.append(data[i])
                i += 1
            elif i + 1 < len(data) and data[i + 1] == IAC:
                out.append(IAC)
                i += 2
            elif i + 1 < len(data) and data[i + 1] == SB:
                end = data.find(bytes([IAC, SE]), i)
                i = len(data) if end < 0 else end + 2
            elif i + 1 < len(data) and data[i + 1] in (DO, DONT, WILL, WONT):
                i += 3
            else:
                i += 2
        return bytes(out).replace(b"\r\n", b"\n")

    def close(self):
        self.sock.close()


def naws(columns, rows):
    body = bytes([columns >> 8, columns & 255, rows >> 8, rows & 255]).replace(b"\xff", b"\xff\xff")
    return bytes([IAC, SB, NAWS]) + body + bytes([IAC, SE])


def frames_of(text, columns, rows):
    """How many whole frames of columns x rows the text ends with rows of: a
    row leaves its last column blank, so that no terminal wraps it."""
    lines = text.split(b"\n")
    run = 0
    for line in reversed(lines[:-1]):
        if len(line) != columns - 1:
            break
        run += 1
    return run // rows


def expect(condition, message):
    if not condition:
        raise Failure(message)


def rows_whole(text, columns):
    """Whether every row that the text holds whole is a frame's row: an
    echoed key, anywhere in a frame, would make one longer or split it."""
    return all(len(row) == columns - 1 for row in text.split(b"\n")[1:-1])


def cpu_seconds(pid):
    """The process's CPU so far, user and system, or None once it has gone."""
    try:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except (FileNotFoundError, ProcessLookupError):
        return None


def peak_memory_kib(pid):
    """The process's peak resident size so far (VmHWM), or None once it has gone."""
    try:
        with open(f"/proc/{pid}/status") as status:
            return int(re.search(r"VmHWM:\s+(\d+) kB", status.read()).group(1))
    except (FileNotFoundError, ProcessLookupError, AttributeError):
        return None


def case_units(args):
    # systemd-analyze's threshold counts tenths of the exposure it prints.
    with tempfile.TemporaryDirectory() as folder:
        service = (pathlib.Path(args.units) / "sumbria-telnet@.service.in").read_text()
        service = service.replace("@SUMBRIA_BIN_DIR@/sumbria", args.intro)
        (pathlib.Path(folder) / "sumbria-telnet@.service").write_text(service)
        socket_unit = pathlib.Path(folder) / "sumbria-telnet.socket"
        socket_unit.write_text((pathlib.Path(args.units) / "sumbria-telnet.socket").read_text())
        # A host behind the balancer adds the backend's drop-in, which
        # systemd-analyze reads from beside the unit.
        drop_in = pathlib.Path(folder) / "sumbria-telnet.socket.d"
        drop_in.mkdir()
        backend = pathlib.Path(args.units) / "haproxy" / "sumbria-telnet-backend.conf"
        (drop_in / backend.name).write_text(backend.read_text())
        result = subprocess.run(
            ["systemd-analyze", "verify", "--man=no", str(socket_unit),
             str(pathlib.Path(folder) / "sumbria-telnet@.service")],
            capture_output=True, text=True, timeout=60, check=False)
        expect(result.returncode == 0 and not result.stderr.strip(),
               f"systemd-analyze verify: {result.stderr}")
        result = subprocess.run(
            ["systemd-analyze", "security", "--offline=yes", "--threshold=10",
             str(pathlib.Path(folder) / "sumbria-telnet@.service")],
            capture_output=True, text=True, timeout=60, check=False)
        score = re.search(r"Overall exposure level for \S+: ([0-9.]+)", result.stdout)
        expect(result.returncode == 0 and score is not None,
               f"systemd-analyze security: {result.stdout[-400:]}{result.stderr}")
        print(f"systemd-analyze security: exposure {score.group(1)}")


def case_nc(args):
    service = Service(args.intro, args.data, ["--seed=1", "--fps=25", "--frames=20"])
    try:
        # nc sends what it is given and keeps reading until the show ends;
        # Enter in a telnet client's line mode is CR LF.
        nc = subprocess.run(["nc", "127.0.0.1", str(service.port)],
                            input=b"1\r\n", capture_output=True, timeout=30, check=False)
        viewer = Viewer.__new__(Viewer)
        viewer.raw = bytearray(nc.stdout)
        text = viewer.text()
        expect(b"Select your screen:\n" in text, f"no screen question: {text[:300]!r}")
        expect(frames_of(text, 80, 25) >= 1, f"no 80x25 frame after the answer: {text[-500:]!r}")
        expect(service.wait_children(2, 10)[1:] == [0], f"statuses: {service.text()}")
    finally:
        service.stop()


def case_line_ends(args):
    service = Service(args.intro, args.data, ["--seed=1", "--frames=3"])
    try:
        ends = {"cr lf": b"\r\n", "cr nul": b"\r\0", "bare cr": b"\r"}
        for name, end in ends.items():
            viewer = Viewer(service.port)
            viewer.send(bytes([IAC, WONT, NAWS]) + b"4" + end + b"3" + end)
            closed = viewer.read_for(10, lambda v: frames_of(v.text(), 40, 24) >= 3)
            text = viewer.text()
            expect(frames_of(text, 40, 24) >= 1, f"{name}: no 40x24 frame: {text[-300:]!r}")
            expect(b"Wrong" not in text, f"{name}: an answer read wrongly")
            viewer.read_for(5)
            viewer.close()
            del closed
        expect(service.wait_children(1 + len(ends), 10)[1:] == [0] * len(ends),
               f"statuses: {service.text()}")
    finally:
        service.stop()


def case_rate_limit(args):
    """A viewer's own rate of 1000000000 frames a second, which would show
    frames without waiting, is held to 100: a frame every 20 ms."""
    service = Service(args.intro, args.data, ["--seed=1"])
    try:
        viewer = Viewer(service.port)
        viewer.send(bytes([IAC, WONT, NAWS]) + b"4\r\n5\r\n1000000000\r\n")
        viewer.read_for(10, lambda v: frames_of(v.text(), 40, 24) >= 1)
        started = frames_of(viewer.text(), 40, 24)
        viewer.raw.clear()
        viewer.read_for(2.0)
        shown = frames_of(viewer.text(), 40, 24)
        expect(started >= 1 and 40 <= shown <= 110, f"{shown} frames in 2 s")
        print(f"{shown} frames in 2 s")
        viewer.close()
    finally:
        service.stop()


def case_options(args):
    service = Service(args.intro, args.data, ["--seed=1", "--fps=25", "--color=auto"])
    try:
        viewer = Viewer(service.port)
        viewer.send(bytes([IAC, WILL, NAWS]) + naws(100, 30) + bytes([IAC, WILL, TTYPE]))
        viewer.read_for(5, lambda v: bytes([IAC, SB, TTYPE, 1, IAC, SE]) in v.raw)
        expect(bytes([IAC, SB, TTYPE, 1, IAC, SE]) in viewer.raw, "no TERMINAL-TYPE question")
        viewer.send(bytes([IAC, SB, TTYPE, 0]) + b"XTERM-256COLOR" + bytes([IAC, SE]))
        viewer.read_for(5, lambda v: frames_of(v.text(), 100, 30) >= 2)
        text = viewer.text()
        expect(b"Select your screen" not in text, "the size was asked although NAWS said it")
        expect(b"\x1b[38;5;" in text, "no colour for an xterm-256color viewer")
        viewer.raw.clear()
        viewer.send(naws(60, 20))
        viewer.read_for(5, lambda v: frames_of(re.sub(rb"\x1b(\[[0-9;]*m|\(B)", b"", v.text()),
                                               60, 20) >= 2)
        plain = re.sub(rb"\x1b(\[[0-9;]*m|\(B)", b"", viewer.text())
        expect(frames_of(plain, 60, 20) >= 2, f"the resize to 60x20 not followed: {plain[-300:]!r}")
        # A window larger than a viewer may have is held to 1000 x 500.
        viewer.raw.clear()
        viewer.send(naws(3000, 2000))
        viewer.read_for(10, lambda v: frames_of(re.sub(rb"\x1b(\[[0-9;]*m|\(B)", b"", v.text()),
                                                1000, 500) >= 1)
        plain = re.sub(rb"\x1b(\[[0-9;]*m|\(B)", b"", viewer.text())
        expect(frames_of(plain, 1000, 500) >= 1, "a 3000x2000 window not held to 1000x500")
        viewer.raw.clear()
        viewer.send(bytes([IAC, DO, TM]))
        viewer.read_for(3, lambda v: bytes([IAC, WONT, TM]) in v.raw)
        expect(bytes([IAC, WONT, TM]) in viewer.raw, "TIMING-MARK not answered")
        viewer.close()
        expect(service.wait_children(2, 10)[1:] == [0], f"statuses: {service.text()}")
    finally:
        service.stop()


def case_ends(args):
    service = Service(args.intro, args.data, ["--seed=1", "--fps=25", "--size=40x24"])
    try:
        ends = {"IAC IP, DO TIMING-MARK": bytes([IAC, IP, IAC, DO, TM]),
                "IAC BRK": bytes([IAC, BRK]), "Ctrl-C": b"\x03", "Ctrl-D": b"\x04", "q": b"q"}
        for name, keys in ends.items():
            viewer = Viewer(service.port)
            viewer.read_for(5, lambda v: frames_of(v.text(), 40, 24) >= 1)
            expect(frames_of(viewer.text(), 40, 24) >= 1, f"{name}: no frame")
            sent = time.monotonic()
            viewer.send(keys)
            closed = viewer.read_for(3)
            expect(closed and time.monotonic() - sent < 1.0, f"{name}: the show went on")
            if TM in keys:
                expect(viewer.raw.endswith(bytes([IAC, WONT, TM])),
                       f"TIMING-MARK not answered last: {bytes(viewer.raw[-40:])!r}")
            viewer.close()
        # The viewer who leaves.
        viewer = Viewer(service.port)
        viewer.read_for(5, lambda v: frames_of(v.text(), 40, 24) >= 1)
        viewer.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\1\0\0\0\0\0\0\0")
        viewer.close()
        count = 2 + len(ends)
        expect(service.wait_children(count, 10)[1:] == [0] * (count - 1),
               f"statuses: {service.text()}")
        expect("sumbria:" not in service.text(), f"a viewer's end reported: {service.text()}")
    finally:
        service.stop()


def case_time_limit(args):
    service = Service(args.intro, args.data, ["--seed=1", "--fps=25", "--time-limit=2"])
    try:
        for answers in (b"", b"1\r\n"):  # in the dialogue, and in the show
            viewer = Viewer(service.port)
            started = time.monotonic()
            viewer.send(answers)
            closed = viewer.read_for(6)
            took = time.monotonic() - started
            expect(closed and 1.5 < took < 4, f"{answers!r}: ended after {took:.1f} s")
            viewer.close()
        expect(service.wait_children(3, 10)[1:] == [0, 0], f"statuses: {service.text()}")
    finally:
        service.stop()


def case_crowd(args):
    count = args.viewers
    service = Service(args.intro, args.data, ["--seed=1", "--fps=25", "--time-limit=60"])
    viewers = []
    try:
        for _ in range(count):
            viewer = Viewer(service.port)
            viewer.send(bytes([IAC, WILL, NAWS]) + naws(80, 25) + bytes([IAC, WONT, TTYPE]))
            viewers.append(viewer)
        deadline = time.monotonic() + 6
        while time.monotonic() < deadline:
            ready, _, _ = select.select([v.sock for v in viewers], [], [], 0.5)
            for sock in ready:
                viewer = next(v for v in viewers if v.sock is sock)
                viewer.raw += sock.recv(65536)
        shortest = min(len(v.raw) for v in viewers)
        expect(shortest > 20000, f"a viewer got only {shortest} bytes")
        first = bytes(viewers[0].raw[:shortest])
        differ = [i for i, v in enumerate(viewers) if bytes(v.raw[:shortest]) != first]
        expect(not differ, f"{len(differ)} of {count} streams differ from the first")
        for viewer in viewers:
            viewer.close()
        statuses = service.wait_children(count + 1, 30)
        expect(statuses[1:] == [0] * count, f"{len(statuses) - 1} of {count} ended, statuses "
                                             f"{sorted(set(statuses))}")
        print(f"{count} viewers: the same {shortest} bytes each, all ended with status 0")
    finally:
        for viewer in viewers:
            viewer.close()
        service.stop()


def case_character_mode(args):
    """A client that agrees to character mode has its answers echoed as they
    are typed and edited by Backspace, nothing it types during the show
    reaches a frame, and a lone q ends the show at once; a client that
    refuses keeps its own line mode, echoed by nobody."""
    service = Service(args.intro, args.data, ["--seed=1", "--fps=25"])
    try:
        viewer = Viewer(service.port)
        viewer.read_for(3, lambda v: bytes([IAC, DO, TTYPE]) in v.raw)
        for offer in ((WILL, ECHO), (WILL, SGA)):
            expect(bytes([IAC, *offer]) in viewer.raw, f"no IAC {offer} offered: {viewer.raw!r}")
        viewer.send(bytes([IAC, DO, ECHO, IAC, DO, SGA, IAC, WONT, NAWS, IAC, WONT, TTYPE]))
        viewer.read_for(5, lambda v: v.text().endswith(b"other resolution\n?"))
        viewer.raw.clear()
        for key in b"49\x7f":
            viewer.send(bytes([key]))
            viewer.read_for(2, lambda v, k=key: len(v.raw) > 0 and (k != 0x7f or b"\b" in v.raw))
        viewer.send(b"\r\0")
        viewer.read_for(5, lambda v: frames_of(v.text(), 40, 24) >= 1)
        expect(viewer.text().startswith(b"49\b \b\n"), f"echoed as {bytes(viewer.raw[:40])!r}")
        viewer.raw.clear()
        for key in b"bcdefgh Q\r":
            viewer.send(bytes([key]) if key != ord("Q") else b"x")
            viewer.read_for(0.1)
        viewer.read_for(1)
        expect(frames_of(viewer.text(), 40, 24) >= 2 and rows_whole(viewer.text(), 40),
               f"typed keys reached the frames: {viewer.text()[-200:]!r}")
        sent = time.monotonic()
        viewer.send(b"q")
        closed = viewer.read_for(3)
        expect(closed and time.monotonic() - sent < 1.0, "a lone q did not end the show")
        viewer.close()

        refusing = Viewer(service.port)
        refusing.send(bytes([IAC, DONT, ECHO, IAC, DONT, SGA, IAC, WONT, NAWS, IAC, WONT, TTYPE]))
        refusing.read_for(5, lambda v: v.text().endswith(b"other resolution\n?"))
        refusing.raw.clear()
        refusing.send(b"4\r\n")
        refusing.read_for(5, lambda v: frames_of(v.text(), 40, 24) >= 1)
        expect(refusing.text().startswith(b"\n") and frames_of(refusing.text(), 40, 24) >= 1,
               f"line mode's answer echoed: {bytes(refusing.raw[:40])!r}")
        refusing.send(b"q\r\n")
        expect(refusing.read_for(3), "q and Enter did not end the show in line mode")
        refusing.close()
        expect(service.wait_children(3, 10)[1:] == [0, 0], f"statuses: {service.text()}")
    finally:
        service.stop()


def case_silent(args):
    """A viewer who types nothing while the questions wait is told so and let
    go after a minute, with status 0."""
    service = Service(args.intro, args.data, ["--seed=1", "--fps=25"])
    try:
        viewer = Viewer(service.port)
        started = time.monotonic()
        closed = viewer.read_for(80)
        took = time.monotonic() - started
        expect(closed and 60 <= took < 75, f"the silent viewer was let go after {took:.1f} s")
        expect(viewer.text().endswith(b"?\nNo answer for 60 s; goodbye.\n"),
               f"told {viewer.text()[-80:]!r}")
        viewer.close()
        expect(service.wait_children(2, 10)[1:] == [0], f"statuses: {service.text()}")
        print(f"a silent viewer let go after {took:.1f} s")
    finally:
        service.stop()


def case_nc_ends(args):
    """nc, whose own input stays open, ends by itself once q ends the show."""
    service = Service(args.intro, args.data, ["--seed=1", "--fps=25"])
    try:
        nc = subprocess.Popen(["nc", "127.0.0.1", str(service.port)], stdin=subprocess.PIPE,
                              stdout=subprocess.DEVNULL)
        try:
            nc.stdin.write(b"4\r\n")
            nc.stdin.flush()
            time.sleep(2)
            nc.stdin.write(b"q\r\n")
            nc.stdin.flush()
            sent = time.monotonic()
            nc.wait(5)
            print(f"nc ended {time.monotonic() - sent:.2f} s after q")
        except subprocess.TimeoutExpired:
            raise Failure("nc was still connected 5 s after the show ended")
        finally:
            nc.kill()
            nc.wait()
        expect(service.wait_children(2, 10)[1:] == [0], f"statuses: {service.text()}")
    finally:
        service.stop()


FLOODS = {
    "DO TIMING-MARK": bytes([IAC, DO, TM]) * 1000,
    "WILL every option": b"".join(bytes([IAC, WILL, o]) for o in range(256)) * 4,
    "DO every option": b"".join(bytes([IAC, DO, o]) for o in range(256)) * 4,
    "subnegotiations": (naws(1000, 500) + bytes([IAC, SB, TTYPE, 0]) + b"XTERM"
                        + bytes([IAC, SE])) * 100,
    "a line without end": b"x" * 3000,
}
FLOOD_SECONDS = 10


def case_flood(args):
    """Clients that never read and flood what asks for an answer, in the
    dialogue and in the show, for 10 s: no viewer's process grows past
    --peak-memory-mib (16; more under the sanitizers, whose own shadow memory
    counts)."""
    service = Service(args.intro, args.data, ["--seed=1", "--fps=25"])
    floods = []
    try:
        for phase, greeting in (("dialogue", bytes([IAC, WONT, NAWS, IAC, WONT, TTYPE])),
                                ("show", bytes([IAC, WILL, NAWS]) + naws(80, 25))):
            for kind, bytes_ in FLOODS.items():
                sock = socket.socket()
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                sock.connect(("127.0.0.1", service.port))
                sock.sendall(greeting)
                sock.setblocking(False)
                floods.append({"name": f"{phase}, {kind}", "sock": sock, "bytes": bytes_,
                               "sent": 0, "pid": None, "peak": 0, "cpu": 0.0})
        deadline = time.monotonic() + FLOOD_SECONDS
        while time.monotonic() < deadline:
            _, writable, _ = select.select([], [f["sock"] for f in floods], [], 0.05)
            for flood in floods:
                if flood["sock"] in writable:
                    try:
                        flood["sent"] += flood["sock"].send(flood["bytes"])
                    except OSError:
                        pass  # let go, or stopped taking more
                flood["pid"] = flood["pid"] or service.pid_of(flood["sock"])
                peak = peak_memory_kib(flood["pid"]) if flood["pid"] else None
                flood["peak"] = max(flood["peak"], peak or 0)
                cpu = cpu_seconds(flood["pid"]) if flood["pid"] else None
                flood["cpu"] = max(flood["cpu"], cpu or 0.0)
        for flood in floods:
            print(f"{flood['name']}: {flood['sent'] / 1e6:.2f} MB sent, peak "
                  f"{flood['peak'] / 1024:.1f} MiB, {flood['cpu']:.2f} s of CPU")
            expect(flood["pid"] and flood["peak"] > 0,
                   f"{flood['name']}: no process seen; {service.text()}")
            expect(flood["peak"] < args.peak_memory_mib * 1024,
                   f"{flood['name']}: the viewer's process grew to {flood['peak']} KiB")
    finally:
        for flood in floods:
            flood["sock"].close()
        service.stop()


CASES = {"units": case_units, "nc": case_nc, "line_ends": case_line_ends,
         "rate_limit": case_rate_limit,
         "options": case_options, "ends": case_ends, "time_limit": case_time_limit,
         "crowd": case_crowd, "character_mode": case_character_mode, "silent": case_silent,
         "nc_ends": case_nc_ends, "flood": case_flood}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--intro", required=True)
    parser.add_argument("--data", required=True)
    parser.add_argument("--units", required=True)
    parser.add_argument("--viewers", type=int, default=300)
    parser.add_argument("--peak-memory-mib", type=int, default=16)
    parser.add_argument("case", choices=sorted(CASES))
    args = parser.parse_args()
    args.intro = os.path.abspath(args.intro)
    args.data = os.path.abspath(args.data)
    e2e.begin("systemd-socket-activate")
    try:
        CASES[args.case](args)
    except Failure as failure:
        return e2e.finish([f"{args.case}: {failure}"])
    return e2e.finish([], f"telnet {args.case}: fine")


if __name__ == "__main__":
    sys.exit(main())
