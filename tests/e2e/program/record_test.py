#!/usr/bin/env python3
"""--record=FILE as a user meets it: the recording read back by asciinema's
own reader holds exactly the bytes standard output got, with their timing,
however the run ends; every target that is no file to write is refused
before anything is written; a full disk stops the recording and not the
show; and `asciinema play` plays the same bytes back.

    record_test.py --intro PATH endings|targets|full|play

endings: the run of 300 frames at 50 fps, and the same ended by Ctrl-C,
SIGTERM and q halfway, by --time-limit, and with Ctrl-Z, --size=auto and a
resize, colour, and the dialogue ended by Ctrl-C, each on a pseudo-terminal
set as terminals are (its driver sends each newline as CR LF) but with no
echo, so that what it hands on is all the program's, or into a pipe. Every run has a scratch folder, no
sound output, and is killed by its id if it outlives its time.
"""

import argparse
import concurrent.futures
import fcntl
import os
import pathlib
import pty
import select
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import asciicast  # noqa: E402
import dialogue_text  # noqa: E402
import e2e  # noqa: E402
import no_sound  # noqa: E402

HELP_TRY = b"Try 'sumbria --help'.\n"
ALLOWED_SECONDS = 60
# The run that the recording is shown with: 80x25, a frame every 40 ms.
SHOW = ["-s", "80x25", "-r", "50", "--seed=1", "--no-music"]
FRAME_BYTES = 80 * 25
BANNER_NEWLINES = dialogue_text.BANNER.count("\n")


class Run:
    status = None
    out = b""
    err = b""
    seconds = 0.0


def child_setup():
    """In the child: the pseudo-terminal on standard input becomes its
    controlling terminal, so that Ctrl-C typed there is its SIGINT, and the
    exit signals have their default actions, as from a shell."""
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        signal.signal(number, signal.SIG_DFL)
    if os.isatty(0):
        fcntl.ioctl(0, termios.TIOCSCTTY, 0)


def set_size(fd, columns, rows):
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, columns, 0, 0))


def play(intro, folder, args, *, terminal=True, size=(80, 25), stdin=None, when=None,
         action=None, env_change=None):
    """Runs the intro with its standard output (and input, unless stdin
    gives bytes for a pipe) on a pseudo-terminal of size, or a pipe; once
    when(bytes so far) holds, action(process, master) is done once. Returns
    a Run: the status, every byte written to standard output, standard
    error, and the run's length from start to end."""
    env = dict(no_sound.environment(folder), TERM="xterm-256color", COLORTERM="")
    env.update(env_change or {})
    master = slave = None
    if terminal:
        master, slave = pty.openpty()
        set_size(slave, *size)
        modes = termios.tcgetattr(slave)
        modes[3] &= ~(termios.ECHO | termios.ECHOCTL)
        termios.tcsetattr(slave, termios.TCSANOW, modes)
    run = Run()
    started = time.monotonic()
    process = subprocess.Popen(
        [str(intro), *args], cwd=folder, env=env,
        stdin=subprocess.PIPE if stdin is not None or not terminal else slave,
        stdout=slave if terminal else subprocess.PIPE, stderr=subprocess.PIPE,
        start_new_session=True, preexec_fn=child_setup)
    if slave is not None:
        os.close(slave)
    if process.stdin is not None:
        process.stdin.write(stdin or b"")
        process.stdin.close()
    source = master if terminal else process.stdout.fileno()
    os.set_blocking(process.stderr.fileno(), False)
    try:
        while True:
            if time.monotonic() - started > ALLOWED_SECONDS:
                process.kill()
            ready, _, _ = select.select([source], [], [], 0.01)
            if ready:
                try:
                    chunk = os.read(source, 1 << 16)
                except OSError:  # a terminal whose other side has closed
                    chunk = b""
                if not chunk:
                    break
                run.out += chunk
            try:
                run.err += process.stderr.read() or b""
            except BlockingIOError:
                pass
            if when is not None and when(run.out):
                when = None
                action(process, master)
        run.seconds = time.monotonic() - started
        process.wait()
        run.status = process.returncode
        os.set_blocking(process.stderr.fileno(), True)
        run.err += process.stderr.read()
    finally:
        if process.poll() is None:
            process.kill()
            process.wait()
        if master is not None:
            os.close(master)
        if process.stdout is not None:
            process.stdout.close()
        process.stderr.close()
    return run


def newlines_at_least(count):
    return lambda out: out.count(b"\n") >= count


def after_frames(frames):
    """Once the banner and that many frames of 80x25 are out."""
    return newlines_at_least(BANNER_NEWLINES + 25 * frames)


def send(keys):
    return lambda process, master: os.write(master, keys)


def kill(number):
    return lambda process, master: os.kill(process.pid, number)


def stop_and_continue(process, master):
    os.kill(process.pid, signal.SIGTSTP)
    time.sleep(0.2)
    os.kill(process.pid, signal.SIGCONT)


def look_at_recording(folder, seen):
    """Reads the recording while the show goes on: how far behind the run
    its last whole line is, which must be a second at most."""
    def look(process, master):
        text = (folder / "show.cast").read_bytes()
        whole = text[:text.rfind(b"\n") + 1].splitlines()
        last = float(whole[-1][1:whole[-1].index(b",")]) if len(whole) > 1 else 0.0
        seen["behind"] = time.monotonic() - seen["started"] - last
    return look


def resize(columns, rows):
    return lambda process, master: set_size(master, columns, rows)


def as_written(text):
    return text.replace("\r\n", "\n")


def recording_problems(name, cast, run, expect):
    """What is wrong with the recording of run: every line whole and read by
    asciinema, its output events exactly standard output, its frames 40 ms
    apart, its length the run's."""
    problems = []
    text = cast.read_bytes()
    if not text.endswith(b"\n"):
        problems.append(f"{name}: the last line is not whole: {text[-80:]!r}")
    try:
        header, events = asciicast.load(cast)
    except asciicast.Unreadable as complaint:
        return problems + [f"{name}: asciinema cannot read the recording: {complaint}"]
    recorded = asciicast.output(events)
    if recorded != run.out:
        at = next((i for i, (a, b) in enumerate(zip(recorded, run.out)) if a != b),
                  min(len(recorded), len(run.out)))
        problems.append(f"{name}: the output events ({len(recorded)} bytes) are not standard "
                        f"output ({len(run.out)} bytes); they part at byte {at}: "
                        f"{recorded[at:at + 40]!r} against {run.out[at:at + 40]!r}")
    width, height = expect.get("header", (80, 25))
    if (header.get("width"), header.get("height")) != (width, height) or \
            header.get("version") != 2 or header.get("env", {}).get("TERM") != "xterm-256color" \
            or not isinstance(header.get("timestamp"), int) \
            or abs(header["timestamp"] - time.time()) > 600:
        problems.append(f"{name}: header {header}")
    times = [event[0] for event in events]
    if times != sorted(times):
        problems.append(f"{name}: the events' times go back")
    length = times[-1] if times else 0.0
    # From the program's start to its last write; the run's own start was
    # a moment earlier, its end a moment later.
    if not 0 <= run.seconds - length < 0.25:
        problems.append(f"{name}: the recording lasts {length:.3f} s, the run {run.seconds:.3f} s")
    # A terminal is sent each newline as CR LF; a pipe gets it as it is.
    frames = [time_ for time_, kind, data in events
              if kind == "o" and as_written(data).startswith("\n")
              and len(as_written(data)) == FRAME_BYTES]
    gaps = [b - a for a, b in zip(frames, frames[1:])]
    summary = (f"{len(events)} events, {len(frames)} frames of 80x25, {length:.3f} s "
               f"recorded of a {run.seconds:.3f} s run")
    if "spacing" in expect and len(gaps) > 10:
        median = statistics.median(gaps)
        summary += (f", frames {1000 * median:.1f} ms apart (median; "
                    f"{1000 * min(gaps):.1f} to {1000 * max(gaps):.1f})")
        if not 0.0395 <= median <= 0.045:
            problems.append(f"{name}: frames {1000 * median:.1f} ms apart, not about 40")
    if "frames" in expect and len(frames) != expect["frames"]:
        problems.append(f"{name}: {len(frames)} frames of 80x25, not {expect['frames']}")
    if "last" in expect and (not events or events[-1][1:] != ["o", expect["last"]]):
        problems.append(f"{name}: the last event is {events[-1] if events else None}, "
                        f"not the way out's {expect['last']!r}")
    if "resize" in expect:
        resizes = [event for event in events if event[1] == "r"]
        if [event[2] for event in resizes] != [expect["resize"]]:
            problems.append(f"{name}: resize events {resizes}")
        else:
            after = [as_written(event[2]) for event in events
                     if event[0] > resizes[0][0] and event[1] == "o"]
            columns, rows = map(int, expect["resize"].split("x"))
            if not after or len(after[0]) != columns * rows:
                problems.append(f"{name}: the frame after the resize is not {expect['resize']}")
    for needle in expect.get("contains", ()):
        if needle.encode() not in recorded:
            problems.append(f"{name}: {needle!r} is not in the recording")
    print(f"{name}: status {run.status}; {summary}")
    return problems


# name, arguments past the show's, how the run goes, the status, what the
# recording must show
ENDINGS = [
    ("300 frames", SHOW + ["--frames=300"], {"when": after_frames(150), "action": "look"}, 0,
     {"spacing": True, "frames": 300, "last": "\r\n"}),
    ("Ctrl-C halfway", SHOW + ["--frames=300"], {"when": after_frames(150), "action": send(b"\x03")},
     -signal.SIGINT, {"spacing": True, "last": "\r\n"}),
    ("SIGTERM halfway", SHOW, {"when": after_frames(150), "action": kill(signal.SIGTERM)},
     -signal.SIGTERM, {"spacing": True, "last": "\r\n"}),
    ("q halfway", SHOW, {"when": after_frames(150), "action": send(b"q")}, 0,
     {"spacing": True, "last": "\r\n"}),
    ("--time-limit=2", SHOW + ["--time-limit=2"], {}, 0, {"spacing": True, "last": "\r\n"}),
    ("into a pipe", SHOW + ["--frames=100"], {"terminal": False}, 0,
     {"spacing": True, "frames": 100}),
    ("Ctrl-C in the dialogue", ["--no-music"],
     {"when": lambda out: out.endswith(b"?"), "action": send(b"\x03")}, -signal.SIGINT,
     {"last": "\r\n", "contains": [dialogue_text.SCREEN_QUESTION]}),
    ("the dialogue answered", ["--no-music", "--seed=1", "--frames=20"],
     {"stdin": b"2\n4\n", "size": (100, 40)}, 0, {"header": (80, 50), "last": "\r\n"}),
    ("Ctrl-Z on the alternate screen", SHOW + ["--alternate-screen", "--frames=100"],
     {"when": newlines_at_least(BANNER_NEWLINES + 24 * 50), "action": stop_and_continue}, 0,
     {"contains": ["\x1b[?1049h", "\x1b[?1049l"]}),
    ("--size=auto and a resize", ["-s", "auto", "-r", "50", "--seed=1", "--no-music",
                                  "--frames=100"],
     {"when": after_frames(50), "action": resize(100, 30)}, 0, {"resize": "100x30"}),
    ("Ctrl-C in colour", SHOW + ["--color=always"],
     {"when": newlines_at_least(BANNER_NEWLINES + 25 * 100), "action": send(b"\x03")},
     -signal.SIGINT, {"last": "\x1b(B\x1b[m\r\n", "contains": ["\x1b[38;5;"]}),
    ("Ctrl-C in the title scene", ["-s", "80x25", "-r", "250", "--seed=1", "--no-music"],
     {"when": after_frames(400), "action": send(b"\x03")}, -signal.SIGINT,
     {"last": "\r\n", "contains": ["ZZZZ"]}),
]


def check_endings(intro, data):
    def one(case):
        name, args, how, status, expect = case
        with tempfile.TemporaryDirectory(prefix="sumbria-record-") as tmp:
            folder = pathlib.Path(tmp)
            seen = {"started": time.monotonic()}
            if how.get("action") == "look":
                how = dict(how, action=look_at_recording(folder, seen))
            run = play(intro, folder, [f"--data={data}", "--record=show.cast", *args], **how)
            problems = []
            if "behind" in seen:
                print(f"{name}: halfway, the file's last line was {seen['behind']:.3f} s behind")
                if seen["behind"] > 1.1:
                    problems.append(f"{name}: halfway, the file was {seen['behind']:.3f} s behind")
            if run.status != status or run.err:
                problems.append(f"{name}: status {run.status}, not {status}; standard error "
                                f"{run.err!r}")
            if not (folder / "show.cast").exists():
                return problems + [f"{name}: no recording"]
            return problems + recording_problems(name, folder / "show.cast", run, expect)

    # Side by side: each run keeps its own time, whatever the others do.
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        return [problem for problems in pool.map(one, ENDINGS) for problem in problems]


def refused(sentence):
    return f"sumbria: {sentence}\n".encode() + HELP_TRY


def check_targets(intro, data):
    """Each target that is no file to write is refused at once, before the
    music or the banner, with status 2, and nothing is left behind; a refused
    run leaves an existing recording as it was; one that plays replaces it
    with a new file."""
    problems = []
    with tempfile.TemporaryDirectory(prefix="sumbria-record-") as tmp:
        folder = pathlib.Path(tmp)
        (folder / "folder").mkdir()
        os.mkfifo(folder / "fifo")
        (folder / "file").write_bytes(b"")
        (folder / "old.cast").write_bytes(b"an older show\n")
        os.link(folder / "old.cast", folder / "linked.cast")
        unwritable = "/sys/sumbria.cast" if os.getuid() == 0 else "/sumbria.cast"
        no_file = "not a file; give the name of a file to write"
        cases = [
            ("folder", f"cannot record to 'folder': it is a directory, {no_file}"),
            ("fifo", f"cannot record to 'fifo': it is a FIFO, {no_file}"),
            ("/dev/null", f"cannot record to '/dev/null': it is a device, {no_file}"),
            ("missing/show.cast",
             "cannot record to 'missing/show.cast': No such file or directory"),
            ("file/show.cast", "cannot record to 'file/show.cast': Not a directory"),
            (unwritable, f"cannot record to '{unwritable}': Permission denied; a recording is "
                         "written as a new file in its folder, which must be writable"),
            ("", "--record needs the name of a file to write the recording to"),
        ]
        no_sound.environment(folder)  # its folders, made before anything is counted
        before = sorted(os.listdir(folder))
        for target, sentence in cases:
            run = play(intro, folder, [f"--data={data}", f"--record={target}", *SHOW,
                                       "--frames=1"], terminal=False, env_change={})
            print(f"--record={target}: status {run.status}, {run.err!r}")
            if (run.status, run.out, run.err) != (2, b"", refused(sentence)):
                problems.append(f"--record={target}: status {run.status}, standard output "
                                f"{run.out[:60]!r}, standard error {run.err!r}")
        # Refused for another reason, and with --telnet: the old recording stays.
        for args, sentence in [
            (["--size=auto"], "--size=auto needs a terminal, and neither standard output nor "
                              "/dev/tty is one"),
            (["--telnet"], "--record and --telnet cannot be used together: only the program's "
                           "own terminal is recorded"),
        ]:
            run = play(intro, folder, [f"--data={data}", "--record=old.cast", "--no-music",
                                       *args], terminal=False)
            print(f"--record=old.cast {' '.join(args)}: status {run.status}, {run.err!r}")
            if (run.status, run.out, run.err) != (2, b"", refused(sentence)):
                problems.append(f"--record=old.cast {' '.join(args)}: status {run.status}, "
                                f"standard error {run.err!r}")
        if sorted(os.listdir(folder)) != before or \
                (folder / "old.cast").read_bytes() != b"an older show\n":
            problems.append(f"refused runs left {sorted(os.listdir(folder))} behind, not {before}")
        run = play(intro, folder, [f"--data={data}", "--record=old.cast", *SHOW, "--frames=2"],
                   terminal=False)
        replaced = (folder / "old.cast").read_bytes()
        print(f"--record=old.cast: status {run.status}; the linked copy "
              f"{(folder / 'linked.cast').read_bytes()!r}")
        if run.status != 0 or not replaced.startswith(b'{"version": 2') or \
                (folder / "linked.cast").read_bytes() != b"an older show\n":
            problems.append(f"an existing recording: status {run.status}, now {replaced[:40]!r}, "
                            f"its other link {(folder / 'linked.cast').read_bytes()!r}")
    return problems


def check_full(intro, data):
    """A disk that fills during the show: one sentence, the show goes on to
    its end, and the file holds the show up to then, every line whole."""
    problems = []
    with tempfile.TemporaryDirectory(prefix="sumbria-record-") as tmp:
        folder = pathlib.Path(tmp)
        disk = folder / "disk"
        disk.mkdir()
        # A file system of 64 KiB, in a mount namespace of the run's own;
        # what the recording kept is copied out before it goes.
        script = ('mount -t tmpfs -o size=64k sumbria "$0" && cd "$0" || exit 99; "$@"; '
                  'status=$?; cp show.cast ../kept.cast; exit $status')
        result = subprocess.run(
            ["unshare", "--map-root-user", "--mount", "sh", "-c", script, str(disk),
             str(intro), f"--data={data}", "--record=show.cast", "-s", "80x25", "-r", "1000000",
             "--seed=1", "--no-music", "--frames=300"],
            cwd=disk, env=no_sound.environment(folder), stdin=subprocess.DEVNULL,
            capture_output=True, timeout=ALLOWED_SECONDS, check=False)
        sentence = (b"sumbria: the recording 'show.cast' stops here: No space left on device; "
                    b"it holds the show until now, and the show goes on.\n")
        print(f"a full disk: status {result.returncode}, standard error {result.stderr!r}")
        if result.returncode != 0 or result.stderr != sentence:
            return [f"a full disk: status {result.returncode}, standard error "
                    f"{result.stderr!r}, not {sentence!r}"]
        banner = dialogue_text.BANNER.encode()
        if len(result.stdout) != len(banner) + 300 * FRAME_BYTES:
            problems.append(f"a full disk: {len(result.stdout)} bytes of output, not the banner "
                            "and 300 frames")
        cast = folder / "kept.cast"
        text = cast.read_bytes()
        try:
            _, events = asciicast.load(cast)
        except asciicast.Unreadable as complaint:
            return problems + [f"a full disk: asciinema cannot read what was kept: {complaint}"]
        recorded = asciicast.output(events)
        print(f"a full disk: {len(text)} bytes kept, {len(events)} events, "
              f"{len(recorded)} bytes of output recorded")
        # As many whole lines as the disk held: the line that did not fit is
        # cut off, those before it kept.
        if not text.endswith(b"\n") or len(recorded) < len(banner) or \
                not result.stdout.startswith(recorded) or not 48 * 1024 < len(text) <= 64 * 1024:
            problems.append(f"a full disk: the recording is not the start of the show, whole, "
                            f"as much as the disk holds: {len(text)} bytes, ends {text[-40:]!r}")
    return problems


def check_play(intro, data):
    """`asciinema play` writes back what the intro wrote, byte for byte."""
    with tempfile.TemporaryDirectory(prefix="sumbria-record-") as tmp:
        folder = pathlib.Path(tmp)
        run = play(intro, folder, [f"--data={data}", "--record=show.cast", *SHOW,
                                   "--color=always", "--frames=100"])
        # No terminal of its own: it plays with no keys to wait for.
        played = subprocess.run(["asciinema", "play", "--speed=20", "show.cast"], cwd=folder,
                                capture_output=True, stdin=subprocess.DEVNULL, timeout=60,
                                start_new_session=True, check=False)
    print(f"asciinema play: status {played.returncode}, {len(played.stdout)} bytes, "
          f"the intro's {len(run.out)}")
    if run.status != 0 or played.returncode != 0 or played.stdout != run.out:
        return [f"asciinema play gives {len(played.stdout)} bytes, status {played.returncode} "
                f"({played.stderr[-200:]!r}), not the intro's {len(run.out)}"]
    return []


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--intro", type=pathlib.Path, required=True)
    parser.add_argument("case", choices=["endings", "targets", "full", "play"])
    args = parser.parse_args()
    e2e.begin("asciinema", *(["unshare"] if args.case == "full" else []))
    intro = args.intro.resolve()
    check = {"endings": check_endings, "targets": check_targets, "full": check_full,
             "play": check_play}[args.case]
    return e2e.finish(check(intro, str(intro.parent)))


if __name__ == "__main__":
    sys.exit(main())
