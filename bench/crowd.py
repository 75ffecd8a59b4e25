"""Telnet viewers by the thousand, for the benchmarks. Each viewer connects
at a set time from a loopback address of its own, says at once what telnet
says when asked (DO ECHO and DO SUPPRESS-GO-AHEAD to the server's character
mode, WILL NAWS with an 80x25 window, WILL TERMINAL-TYPE and its name,
VT100) and then only reads. Several processes share the viewers, so
that reading keeps up with a thousand streams and no show skips a frame
because its viewer was slow.

    viewers = [Arrival(source(i), start + i * 0.001) for i in range(1500)]
    crowd = Crowd(("127.0.0.1", port), viewers, until=start + 60, window=(start + 5, start + 60))
    ...                       # meanwhile, whatever is done to the servers
    seen = crowd.results()    # one Seen for each Arrival, in order

Times are time.monotonic(), which the worker processes share. What a
viewer received is kept as digests of its first 64 KiB, 128 KiB, ..., so
that streams can be compared byte for byte without holding them.
"""

import dataclasses
import errno
import hashlib
import ipaddress
import multiprocessing
import select
import signal
import socket
import time

IAC, SB, SE, WILL, DO = 255, 250, 240, 251, 253
ECHO, SGA, NAWS, TTYPE = 1, 3, 31, 24
GREETING = bytes([IAC, DO, ECHO, IAC, DO, SGA,
                  IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE,
                  IAC, WILL, TTYPE, IAC, SB, TTYPE, 0]) + b"VT100" + bytes([IAC, SE])
# The banner's last line, after which the frames come.
BANNER_END = b"Ctrl-c.\x1b[0m\r\n\r\n"
# A frame is a lead line end and 24 more, one between each two of its 25 rows.
FRAME_LINES = 25
DIGEST_STEP = 64 * 1024
# What a stream that never shows the banner is searched for it.
BANNER_SEARCH = 64 * 1024
# Frames come every 80 ms at the service's rate: a wait this long is a stall.
STALL = 0.25


def source(index, base="127.64.0.1"):
    """The loopback address that viewer index connects from."""
    return str(ipaddress.IPv4Address(base) + index)


@dataclasses.dataclass
class Arrival:
    source: str
    at: float  # when it connects


@dataclasses.dataclass
class Seen:
    """What one viewer saw. Times are monotonic; None where it never happened."""
    source: str
    connecting: float = 0.0
    error: str = ""  # why it could not connect
    connected: float = None
    first_byte: float = None
    first_frame: float = None
    closed: float = None  # when the other side ended the connection
    how: str = ""  # "eof" or "reset"
    total: int = 0
    # The digest of the first (k + 1) * DIGEST_STEP bytes, for each k.
    digests: list = dataclasses.field(default_factory=list)
    ticks: list = dataclasses.field(default_factory=list)  # (time, whole frames, bytes) each second
    longest_gap: float = 0.0  # between two reads once the frames come, within the window
    stalls: list = dataclasses.field(default_factory=list)  # (time, seconds waited) of each stall
    local_port: int = 0

    def frames_between(self, start, end):
        """Frames a second over the ticks from start to end, or None."""
        return self._rate(start, end, 1)

    def bytes_between(self, start, end):
        """Bytes a second over the ticks from start to end, or None."""
        return self._rate(start, end, 2)

    def _rate(self, start, end, which):
        inside = [tick for tick in self.ticks if start <= tick[0] <= end]
        if len(inside) < 2 or inside[-1][0] <= inside[0][0]:
            return None
        return (inside[-1][which] - inside[0][which]) / (inside[-1][0] - inside[0][0])


class _Watch:
    def __init__(self, sock, seen):
        self.sock = sock
        self.seen = seen
        self.head = bytearray()  # until the banner has been seen
        self.in_frames = False
        self.line_ends = 0
        self.after_cr = False
        self.hash = hashlib.sha256()
        self.last_read = None

    def frames(self):
        return (self.line_ends + 1) // FRAME_LINES if self.in_frames else 0

    def take(self, chunk, now, window):
        seen = self.seen
        if seen.first_byte is None:
            seen.first_byte = now
        self._digest(chunk)
        if not self.in_frames:
            self.head += chunk
            at = self.head.find(BANNER_END)
            if at < 0:
                del self.head[:-BANNER_SEARCH]
                return
            chunk = bytes(self.head[at + len(BANNER_END):])
            self.head = None
            self.in_frames = True
        self.line_ends += chunk.count(b"\r\n") + (self.after_cr and chunk[:1] == b"\n")
        self.after_cr = chunk[-1:] == b"\r"
        if seen.first_frame is None and self.frames() >= 1:
            seen.first_frame = now
        if self.last_read is not None:
            gap = now - self.last_read
            if window[0] <= now <= window[1]:
                seen.longest_gap = max(seen.longest_gap, gap)
            if gap >= STALL:
                seen.stalls.append((now, gap))
        self.last_read = now

    def _digest(self, chunk):
        seen = self.seen
        view = memoryview(chunk)
        while view:
            part = view[:DIGEST_STEP - seen.total % DIGEST_STEP]
            self.hash.update(part)
            seen.total += len(part)
            view = view[len(part):]
            if seen.total % DIGEST_STEP == 0:
                seen.digests.append(self.hash.copy().digest()[:8])


def _work(target, arrivals, until, window, pipe):
    """One worker's viewers, from their arrivals until the end. Ctrl-C is the
    benchmark's to handle: it ends the workers itself."""
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    signal.signal(signal.SIGTERM, signal.SIG_DFL)
    poller = select.epoll()
    waiting = sorted(range(len(arrivals)), key=lambda i: arrivals[i].at)
    seen = [Seen(a.source) for a in arrivals]
    watches = {}
    next_tick = time.monotonic()
    while True:
        now = time.monotonic()
        if now >= until:
            break
        while waiting and arrivals[waiting[0]].at <= now:
            index = waiting.pop(0)
            record = seen[index]
            record.connecting = now
            sock = socket.socket()
            sock.setblocking(False)
            try:
                sock.bind((record.source, 0))
                record.local_port = sock.getsockname()[1]
                code = sock.connect_ex(target)
            except OSError as failure:
                code = failure.errno
            if code not in (0, errno.EINPROGRESS):
                record.error = errno.errorcode.get(code, str(code))
                sock.close()
                continue
            watches[sock.fileno()] = _Watch(sock, record)
            poller.register(sock.fileno(), select.EPOLLOUT | select.EPOLLIN)
        if now >= next_tick:
            for watch in watches.values():
                watch.seen.ticks.append((now, watch.frames(), watch.seen.total))
            next_tick += 1.0
        wake = min(until, next_tick, arrivals[waiting[0]].at if waiting else until)
        for fd, events in poller.poll(max(0.0, wake - time.monotonic())):
            watch = watches[fd]
            record = watch.seen
            now = time.monotonic()
            if record.connected is None:
                code = watch.sock.getsockopt(socket.SOL_SOCKET, socket.SO_ERROR)
                if code:
                    record.error = errno.errorcode.get(code, str(code))
                elif events & select.EPOLLOUT:
                    record.connected = now
                    try:
                        watch.sock.send(GREETING)
                    except OSError as failure:
                        record.error = errno.errorcode.get(failure.errno, str(failure))
                    if not record.error:
                        poller.modify(fd, select.EPOLLIN)
                        continue
                if record.error:
                    poller.unregister(fd)
                    watch.sock.close()
                    del watches[fd]
                    continue
            try:
                chunk = watch.sock.recv(1 << 16)
            except BlockingIOError:
                continue
            except ConnectionResetError:
                chunk, record.how = b"", "reset"
            if chunk:
                watch.take(chunk, now, window)
                continue
            record.closed = now
            record.how = record.how or "eof"
            poller.unregister(fd)
            watch.sock.close()
            del watches[fd]
    now = time.monotonic()
    for watch in watches.values():
        watch.seen.ticks.append((now, watch.frames(), watch.seen.total))
        watch.sock.close()
    pipe.send(seen)
    pipe.close()


class Crowd:
    """The arrivals shared among workers processes, which run until until
    (a monotonic time) and then close every connection still open. window
    is the stretch over which the longest gap between reads is taken."""

    def __init__(self, target, arrivals, until, window=None, workers=4):
        self.arrivals = arrivals
        self.parts = [list(range(k, len(arrivals), workers)) for k in range(workers)]
        self.workers = []
        context = multiprocessing.get_context("fork")
        for part in self.parts:
            ours, theirs = context.Pipe(duplex=False)
            process = context.Process(
                target=_work, args=(target, [arrivals[i] for i in part], until,
                                    window or (0.0, until), theirs), daemon=True)
            process.start()
            theirs.close()
            self.workers.append((process, ours))
        self.until = until

    def results(self):
        """Each arrival's Seen, in the arrivals' order, once the workers are done."""
        seen = [None] * len(self.arrivals)
        for part, (process, pipe) in zip(self.parts, self.workers):
            if not pipe.poll(max(0.0, self.until - time.monotonic()) + 60):
                raise RuntimeError("a viewers' worker did not finish")
            for index, record in zip(part, pipe.recv()):
                seen[index] = record
            process.join(10)
        return seen

    def stop(self):
        """Ends the workers early (a benchmark that stops on a failure or Ctrl-C)."""
        for process, _ in self.workers:
            if process.is_alive():
                process.terminate()
                process.join(5)


def same_bytes(seen):
    """How many of the streams are byte for byte the most common one, over the
    longest stretch that all of them reached, and that stretch in bytes."""
    reached = min((len(s.digests) for s in seen), default=0)
    if reached == 0:
        return 0, 0
    counts = {}
    for s in seen:
        counts[s.digests[reached - 1]] = counts.get(s.digests[reached - 1], 0) + 1
    return max(counts.values()), reached * DIGEST_STEP


# The show's scenes at the service's rate (a frame every 80 ms): the map pan
# for 200 frames (16 s), the running man for 150 (12 s), then the stars until
# the end. Each window, in seconds from the viewers' arrival, keeps clear of
# the changes; None is the end of the measurement.
SCENES = {"map pan": (2, 15), "running man": (19, 27), "stars": (31, None)}
SHOW_SECONDS = 900


def cpu_rate(samples, start, begin, finish, which=1):
    """Cores used over [start + begin, start + finish] from samples of
    (time, CPU seconds, ...), by the field which; None if too few."""
    inside = [s for s in samples
              if s[0] >= start + begin and (finish is None or s[0] <= start + finish)]
    if len(inside) < 2:
        return None
    return (inside[-1][which] - inside[0][which]) / (inside[-1][0] - inside[0][0])


def scene_costs(samples, start, viewers, which=1):
    """Cores a viewer in each scene that the samples cover, and for a whole
    show weighted by each scene's length, when all three are covered."""
    costs = {}
    for name, (begin, finish) in SCENES.items():
        cores = cpu_rate(samples, start, begin, finish, which)
        if cores is not None:
            costs[name] = cores / viewers
    if len(costs) == len(SCENES):
        costs["whole show"] = (16 * costs["map pan"] + 12 * costs["running man"]
                               + (SHOW_SECONDS - 28) * costs["stars"]) / SHOW_SECONDS
    return costs


def machine_times():
    """The whole machine's CPU time so far from /proc/stat, in ticks: (all,
    idle, stolen by the host)."""
    with open("/proc/stat") as stat:
        fields = [int(f) for f in stat.readline().split()[1:]]
    return sum(fields[:8]), fields[3] + fields[4], fields[7]


def machine_share(before, after):
    """The share of the machine's CPUs that was busy (with anyone's work)
    and the share stolen by the host between two machine_times()."""
    total = max(1, after[0] - before[0])
    return 1 - (after[1] - before[1]) / total, (after[2] - before[2]) / total
