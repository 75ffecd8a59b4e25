#!/usr/bin/env python3
"""The built intro's command line: a table of command lines, each with the
status, standard output and standard error it must give, and for those that
play, which of the dialogue's questions are still asked and the frames shown.

    command_line_test.py --intro PATH

Every run has a scratch folder as its current directory, with no sound
output anywhere, and is killed by its id if it outlives its time. Runs that
play name their data folder (--data) and stop after a few frames (--frames).
"""

import argparse
import os
import pathlib
import pty
import re
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import dialogue_text  # noqa: E402
import e2e  # noqa: E402
import no_sound  # noqa: E402

HELP_TRY = b"Try 'sumbria --help'.\n"
NO_SOUND = b"Could not initialize sound\nReason: Could not open sound device\n"
NO_SOUND_LINES = NO_SOUND.splitlines(keepends=True)
BANNER = dialogue_text.BANNER.encode()
SCREEN_QUESTION = dialogue_text.SCREEN_QUESTION.encode()
RATE_QUESTION = dialogue_text.RATE_QUESTION.encode()
ALLOWED_SECONDS = 20


def refused(sentence: str):
    """Status 2, one sentence naming the program, the hint, nothing else:
    no music started, no question asked."""
    return {"status": 2, "out": b"", "err": f"sumbria: {sentence}\n".encode() + HELP_TRY}


def failed(sentence: str, out=b""):
    """Status 1 and one sentence naming the program."""
    return {"status": 1, "out": out, "err": f"sumbria: {sentence}\n".encode()}


def not_a_file(module: str, kind: str) -> str:
    return (f"cannot read the module '{module}': it is {kind}, not a file; give a module file, "
            "or a program's output as in --module=<(zcat FILE.gz)")


def plays(columns, rows, frames, questions=(), sound=False):
    return {"status": 0, "columns": columns, "rows": rows, "frames": frames,
            "questions": tuple(questions), "err": NO_SOUND if sound else b""}


# arguments, standard input, what must come of it. DATA stands for the
# folder of the built intro's assets.
CASES = [
    (["--help"], b"", {"status": 0, "out_starts": b"Usage: sumbria [OPTION]...\n", "err": b""}),
    (["-h"], b"", {"status": 0, "out_starts": b"Usage: sumbria [OPTION]...\n", "err": b""}),
    (["--version"], b"", {"status": 0, "out": b"sumbria 1.0.0\n", "err": b""}),
    (["-V"], b"", {"status": 0, "out": b"sumbria 1.0.0\n", "err": b""}),
    (["--vers"], b"", {"status": 0, "out": b"sumbria 1.0.0\n", "err": b""}),
    (["-h", "--bogus"], b"", refused("unrecognized option '--bogus'")),
    (["/etc/passwd"], b"", refused("unexpected argument '/etc/passwd': the intro takes "
                                   "options only")),
    (["--no-music", "--", "--size=40x24"], b"",
     refused("unexpected argument '--size=40x24': the intro takes options only")),
    (["-x"], b"", refused("invalid option -- 'x'")),
    (["--size"], b"", refused("option '--size' requires an argument")),
    (["-s"], b"", refused("option requires an argument -- 's'")),
    (["--help=1"], b"", refused("option '--help' doesn't allow an argument")),
    (["--s=1"], b"",
     refused("option '--s=1' is ambiguous; possibilities: '--size' '--seed' '--screensaver'")),
    *[([f"--size={size}"], b"",
       refused(f"invalid size '{size}': give WxH, each from 1 to 4096 (such as 80x25), or auto"))
      for size in ("0x25", "4097x10", "80", "80x", "x25", "80x25x3", "+80x25", "80X25", "")],
    *[([f"--fps={rate}"], b"",
       refused(f"invalid frame rate '{rate}': give a whole number from 1 to 1000000000"))
      for rate in ("0", "1000000001", "+5", " 5", "5fps", "")],
    (["--seed=4294967296"], b"",
     refused("invalid seed '4294967296': give a whole number from 0 to 4294967295")),
    (["--frames=0"], b"", refused("invalid number of frames '0': give a whole number from 1 up")),
    *[([f"--time-limit={limit}"], b"",
       refused(f"invalid time limit '{limit}': give a whole number of seconds from 1 to "
               "1000000000"))
      for limit in ("0", "1000000001", "-1", "1.5", "")],
    (["--telnet", "--module=DATA/looja.mod"], b"",
     refused("--module and --telnet cannot be used together: there is no sound on a telnet "
             "connection")),
    *[(["--telnet", option], b"",
       refused("--alternate-screen and --screensaver need a terminal, not --telnet"))
      for option in ("--alternate-screen", "--screensaver")],
    (["--t"], b"", refused("option '--t' is ambiguous; possibilities: '--telnet' '--time-limit'")),
    (["--color=sometimes"], b"",
     refused("invalid colour choice 'sometimes': give --color=always, never or auto")),
    (["-m", "missing.mod"], b"",
     refused("cannot read the module 'missing.mod': No such file or directory")),
    (["--module=/"], b"", refused("cannot read the module '/': Is a directory")),
    (["--module=/dev/null"], b"", refused(not_a_file("/dev/null", "a device"))),
    (["--data=/nonexistent"], b"",
     refused("cannot read the data folder '/nonexistent': No such file or directory")),
    (["--data=/etc/passwd"], b"",
     refused("cannot read the data folder '/etc/passwd': Not a directory")),
    (["--module=DATA/looja.mod", "--no-music"], b"",
     refused("--module and --no-music cannot be used together")),
    (["--size=auto"], b"",
     refused("--size=auto needs a terminal, and neither standard output nor /dev/tty is one")),
    (["--alternate-screen"], b"",
     refused("--alternate-screen and --screensaver need a terminal on standard output")),
    (["--screensaver"], b"",
     refused("--alternate-screen and --screensaver need a terminal on standard output")),
    # Failures once the options are fine: one sentence, what to do where there is something.
    (["--no-music", "-s7x3", "-r1000000"], b"",
     failed("cannot open WorldMap.txt in the current directory: No such file or directory; "
            "give the folder that holds the intro's map, pictures and music with --data=DIR.")),
    (["--no-music", "--data=/", "-s7x3", "-r1000000"], b"",
     failed("cannot open WorldMap.txt in /: No such file or directory; give the folder that "
            "holds the intro's map, pictures and music with --data=DIR.")),
    (["--no-music", "--data=DATA"], b"",
     failed("standard input ended before the screen and the frame rate were chosen; answer the "
            "questions, or give them with --size and --fps.",
            out=BANNER + dialogue_text.SCREEN_MENU.encode() + b"\n")),
    # What the options leave of the dialogue.
    (["--data=DATA", "--no-music", "--frames=3"], b"1\n4\n", plays(80, 25, 3, ["screen", "rate"])),
    (["--data=DATA", "--no-music", "--frames=3", "--size=40x24"], b"4\n",
     plays(40, 24, 3, ["rate"])),
    (["--data=DATA", "--no-music", "--frames=3", "--fps=1000000"], b"4\n",
     plays(40, 24, 3, ["screen"])),
    (["--data=DATA", "--no-music", "--frames=3", "--size=40x24", "--fps=1000000"], b"",
     plays(40, 24, 3)),
    (["--data", "DATA", "--no-music", "--frames", "3", "-s", "40x24", "-r", "1000000"], b"",
     plays(40, 24, 3)),
    (["--data=DATA", "--no-mus", "--fram=3", "-s40x24", "-r1000000"], b"", plays(40, 24, 3)),
    (["--data=DATA", "--no-music", "--frames=2", "--size=40x24", "--size=7x3",
      "--fps=1000000"], b"", plays(7, 3, 2)),
    (["--data=DATA", "--frames=2", "--size=7x3", "--fps=1000000"], b"",
     plays(7, 3, 2, sound=True)),
    (["--data=DATA", "--module=DATA/looja.mod", "--frames=2", "--size=7x3", "--fps=1000000"],
     b"", plays(7, 3, 2, sound=True)),
    # Options anywhere, the last of two --size winning.
    (["--frames=2", "--data=DATA", "-r1000000", "--no-music", "-s", "1x1"], b"", plays(1, 1, 2)),
]

# --alternate-screen on a terminal whose TERM names what has no alternate screen.
TERMINAL_CASES = [
    ({"TERM": None}, "TERM is not set, so the terminal's alternate screen is unknown"),
    ({"TERM": "sumbria-no-such-terminal"},
     "the terminal type 'sumbria-no-such-terminal' is unknown"),
    ({"TERM": "dumb"},
     "the terminal 'dumb' has no alternate screen, invisible cursor or cursor addressing"),
]


def default_signals():
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGQUIT):
        signal.signal(number, signal.SIG_DFL)


def run(intro, folder, args, stdin, stdout=subprocess.PIPE, env_change=None, cwd=None,
        pass_fds=()):
    """Runs the intro in cwd (folder unless given), with no sound output and
    its environment's folders in folder."""
    env = no_sound.environment(folder)
    for name, value in (env_change or {}).items():
        if value is None:
            env.pop(name, None)
        else:
            env[name] = value
    process = subprocess.Popen([str(intro), *args], cwd=cwd or folder, env=env,
                               stdin=subprocess.PIPE, stdout=stdout, stderr=subprocess.PIPE,
                               start_new_session=True, preexec_fn=default_signals,
                               pass_fds=pass_fds)
    try:
        out, err = process.communicate(stdin, timeout=ALLOWED_SECONDS)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        return None, out or b"", err
    return process.returncode, out or b"", err


def frames_problem(out: bytes, expect: dict):
    """The banner, the questions expected and no others, then whole frames."""
    if not out.startswith(BANNER):
        return f"no banner first: {out[:120]!r}"
    asked = [name for name, text in (("screen", SCREEN_QUESTION), ("rate", RATE_QUESTION))
             if text in out]
    if tuple(asked) != expect["questions"]:
        return f"asked {asked}, not {list(expect['questions'])}"
    # The frames follow the last "?" of the dialogue, or the banner.
    start = out.rindex(b"?") + 1 if asked else len(BANNER)
    frames = out[start:]
    size = expect["columns"] * expect["rows"]
    if len(frames) != size * expect["frames"]:
        return f"{len(frames)} bytes of frames, not {expect['frames']} of {size}"
    for index in range(expect["frames"]):
        frame = frames[index * size:(index + 1) * size]
        rows = frame[1:].split(b"\n")
        if frame[:1] != b"\n" or len(rows) != expect["rows"] or \
                any(len(row) != expect["columns"] - 1 for row in rows):
            return f"frame {index} is not {expect['columns']}x{expect['rows']}: {frame!r}"
    return None


def check(intro, data: str):
    problems = []
    for args, stdin, expect in CASES:
        args = [arg.replace("DATA", data) for arg in args]
        with tempfile.TemporaryDirectory(prefix="sumbria-cli-") as tmp:
            status, out, err = run(intro, pathlib.Path(tmp), args, stdin)
        what = " ".join(args) or "(no arguments)"
        found = []
        if status != expect["status"]:
            found.append(f"status {status}, not {expect['status']}")
        if err != expect["err"]:
            found.append(f"standard error {err!r}, not {expect['err']!r}")
        # Every line is the program's own, by its name, but the library's
        # sound sentences and GNU's hint after a usage error.
        for line in err.splitlines(keepends=True):
            if not line.startswith(b"sumbria: ") and line not in NO_SOUND_LINES + [HELP_TRY]:
                found.append(f"a message in another voice: {line!r}")
        if "out" in expect and out != expect["out"]:
            found.append(f"standard output {out[:200]!r}, not {expect['out']!r}")
        if "out_starts" in expect and not out.startswith(expect["out_starts"]):
            found.append(f"standard output starts {out[:80]!r}")
        if "frames" in expect and (problem := frames_problem(out, expect)):
            found.append(problem)
        print(f"{what}: status {status}" + ("" if not found else " -- " + "; ".join(found)))
        problems += [f"{what}: {problem}" for problem in found]
    problems += check_terminals(intro)
    problems += check_colours(intro, data)
    problems += check_banners(intro, data)
    problems += check_seed_and_folders(intro, data)
    problems += check_fifo_and_pipe(intro, data)
    return problems


def check_terminals(intro):
    problems = []
    for change, sentence in TERMINAL_CASES:
        primary, secondary = pty.openpty()
        try:
            with tempfile.TemporaryDirectory(prefix="sumbria-cli-") as tmp:
                status, _, err = run(intro, pathlib.Path(tmp), ["--alternate-screen"], b"",
                                     stdout=secondary, env_change=change)
        finally:
            os.close(secondary)
            os.close(primary)
        expected = refused(sentence)
        print(f"--alternate-screen with {change}: status {status}")
        if status != 2 or err != expected["err"]:
            problems.append(f"--alternate-screen with {change}: status {status}, "
                            f"standard error {err!r}")
    return problems


# --color=WHEN, where the frames go, the terminal and NO_COLOR: whether a
# colour sequence is written.
COLOUR_CASES = [
    ("auto", "pipe", {}, False),
    ("auto", "file", {}, False),
    ("auto", "terminal", {"TERM": "dumb"}, False),
    ("auto", "terminal", {"NO_COLOR": "1"}, False),
    ("auto", "terminal", {"NO_COLOR": ""}, True),
    ("auto", "terminal", {}, True),
    ("always", "terminal", {"NO_COLOR": "1"}, True),
    ("always", "pipe", {"TERM": "dumb"}, True),
    ("never", "terminal", {}, False),
]


def check_colours(intro, data: str):
    problems = []
    args = [f"--data={data}", "--no-music", "--size=20x6", "--fps=1000000", "--frames=3"]
    for when, where, change, coloured in COLOUR_CASES:
        change = {"TERM": "xterm-256color", **change}
        with tempfile.TemporaryDirectory(prefix="sumbria-cli-") as tmp:
            folder = pathlib.Path(tmp)
            if where == "terminal":
                primary, secondary = pty.openpty()
                try:
                    status, _, _ = run(intro, folder, args + [f"--color={when}"], b"",
                                       stdout=secondary, env_change=change)
                    os.set_blocking(primary, False)
                    out = b""
                    try:
                        while chunk := os.read(primary, 65536):
                            out += chunk
                    except BlockingIOError:
                        pass
                finally:
                    os.close(secondary)
                    os.close(primary)
            elif where == "file":
                with open(folder / "frames", "wb") as frames:
                    status, _, _ = run(intro, folder, args + [f"--color={when}"], b"",
                                       stdout=frames, env_change=change)
                out = (folder / "frames").read_bytes()
            else:
                status, out, _ = run(intro, folder, args + [f"--color={when}"], b"",
                                     env_change=change)
        # The banner's own colours are the only other escapes.
        sequences = b"\x1b" in out.replace(BANNER, b"").replace(BANNER.replace(b"\n", b"\r\n"), b"")
        what = f"--color={when} into a {where} with {change}"
        print(f"{what}: status {status}, {'colour' if sequences else 'none'}")
        if status != 0 or sequences != coloured:
            problems.append(f"{what}: status {status}, colour sequences {sequences}, "
                            f"not {coloured}")
    return problems


# NO_COLOR, the colour option: the banner the intro starts with. Only the
# colour asked for on the command line wins over NO_COLOR.
BANNER_CASES = [
    ({}, [], BANNER),
    ({"NO_COLOR": ""}, [], BANNER),
    ({"NO_COLOR": "1"}, [], dialogue_text.PLAIN_BANNER.encode()),
    ({"NO_COLOR": "1", "TERM": "dumb"}, ["--color=auto"], dialogue_text.PLAIN_BANNER.encode()),
    ({"NO_COLOR": "1"}, ["--color=always"], BANNER),
]


def check_banners(intro, data: str):
    """The banner as NO_COLOR and --color choose it; with NO_COLOR and no
    colour asked for, not one escape byte in the whole output."""
    problems = []
    args = [f"--data={data}", "--no-music", "--size=20x6", "--fps=1000000", "--frames=3"]
    for change, more, banner in BANNER_CASES:
        with tempfile.TemporaryDirectory(prefix="sumbria-cli-") as tmp:
            status, out, _ = run(intro, pathlib.Path(tmp), args + more, b"", env_change=change)
        what = f"the banner with {change} {' '.join(more)}"
        print(f"{what}: status {status}, {'plain' if banner != BANNER else 'coloured'}")
        if status != 0 or not out.startswith(banner):
            problems.append(f"{what}: status {status}, output starts {out[:80]!r}")
        if banner != BANNER and (escape := out.find(b"\x1b")) >= 0:
            problems.append(f"{what}: an escape byte at {escape}")
    return problems


def check_seed_and_folders(intro, data: str):
    """The same seed shows the same frames, from any folder; a relative
    module is the user's, not the data folder's."""
    problems = []
    args = [f"--data={data}", "--no-music", "--size=30x12", "--fps=1000000", "--frames=400"]
    with tempfile.TemporaryDirectory(prefix="sumbria-cli-") as tmp:
        folder = pathlib.Path(tmp)
        runs = [run(intro, folder, args + [f"--seed={seed}"], b"") for seed in (5, 5, 6)]
        (folder / "song.mod").write_bytes((pathlib.Path(data) / "looja.mod").read_bytes())
        relative = run(intro, folder, [f"--data={data}", "--module=./song.mod", "--frames=1",
                                       "--size=8x4", "--fps=1000000"], b"")
        outside = run(intro, folder, [f"--data={data}", "--module=./song.mod", "--frames=1"], b"",
                      cwd=pathlib.Path(data).parent)
    if not runs[0][0] == runs[1][0] == runs[2][0] == 0:
        problems.append(f"seeded runs ended with {[status for status, _, _ in runs]}")
    if runs[0][1] != runs[1][1]:
        problems.append("two runs with seed 5 differ")
    if runs[0][1] == runs[2][1]:
        problems.append("seeds 5 and 6 show the same frames")
    if relative[0] != 0 or relative[2] != NO_SOUND:
        problems.append(f"./song.mod beside the user: {relative[0]}, {relative[2]!r}")
    if outside[0] != 2 or not re.match(rb"sumbria: cannot read the module './song.mod'",
                                       outside[2]):
        problems.append(f"./song.mod where there is none: {outside[0]}, {outside[2]!r}")
    print(f"seeds and folders: {'fine' if not problems else problems}")
    return problems


def check_fifo_and_pipe(intro, data: str):
    """A FIFO that nobody writes to is refused at once; a pipe that a
    program writes the module into, as <(cat FILE) hands it over, plays.
    Each run is given up after ALLOWED_SECONDS, as a hang."""
    problems = []
    with tempfile.TemporaryDirectory(prefix="sumbria-cli-") as tmp:
        folder = pathlib.Path(tmp)
        os.mkfifo(folder / "song.mod")
        status, out, err = run(intro, folder, ["--module=song.mod", "--frames=1"], b"")
        if (status, out, err) != (2, b"", refused(not_a_file("song.mod", "a FIFO"))["err"]):
            problems.append(f"--module=FIFO: status {status}, standard error {err!r}")
        # With no sound output the module is never read: its start is enough,
        # and fits in the pipe's buffer before the intro runs.
        read_end, write_end = os.pipe()
        with open(write_end, "wb") as writer:
            writer.write((pathlib.Path(data) / "looja.mod").read_bytes()[:32768])
        status, out, err = run(intro, folder, [f"--data={data}", f"--module=/dev/fd/{read_end}",
                                               "--frames=2", "--size=7x3", "--fps=1000000"], b"",
                               pass_fds=(read_end,))
        os.close(read_end)
        if status != 0 or err != NO_SOUND or frames_problem(out, plays(7, 3, 2)):
            problems.append(f"--module=<(cat looja.mod): status {status}, standard error {err!r}")
    print(f"a FIFO and a pipe: {'fine' if not problems else problems}")
    return problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--intro", type=pathlib.Path, required=True)
    args = parser.parse_args()
    intro = args.intro.resolve()
    return e2e.finish(check(intro, str(intro.parent)))


if __name__ == "__main__":
    sys.exit(main())
