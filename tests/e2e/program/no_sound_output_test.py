#!/usr/bin/env python3
"""The built intro on machines where no sound output can play: each must
give the two lines of a sound failure and then the frames, silent, and never
abort or hang; and a failed output must leave nothing of the sound stack
behind.

    no_sound_output_test.py --intro PATH outputs
    no_sound_output_test.py --intro PATH leftovers

`outputs` runs a table of environments, each missing outputs in its own way
(no server, a server that refuses or never answers, ALSA with no
configuration, no card, a device or plugin that does not exist, a broken
configuration), and one where ALSA's default device is alsa-lib's null
device, which takes audio at once: that one plays, and must not spin.

`leftovers` looks at the running process after a failed output: one thread,
and no signal handlers but the intro's own (SIGHUP, SIGINT, SIGQUIT and
SIGTERM, which tidy the terminal before the program ends), just as when no
sound library was started at all.

Every case runs in a private folder given as HOME and XDG_RUNTIME_DIR, and
every process is killed by its id if it outlives its time.
"""

import argparse
import pathlib
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "sound"))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[2] / "tools"))
import dialogue_text  # noqa: E402
import e2e  # noqa: E402
import no_sound  # noqa: E402
import sound_rig  # noqa: E402

NO_SOUND = b"Could not initialize sound\nReason: Could not open sound device\n"
COLUMNS, ROWS, FRAMES = 20, 10, 30
# The banner, then FRAMES frames of COLUMNS x ROWS bytes.
BANNER_BYTES = len(dialogue_text.BANNER)
ARGS = ["--size", f"{COLUMNS}x{ROWS}", "--fps", "1000000", "--frames", str(FRAMES)]
# A server that never answers is given up after 5 s.
ALLOWED_SECONDS = 15
HANDLED_SIGNALS = {1, 2, 3, 15}  # SIGHUP, SIGINT, SIGQUIT, SIGTERM


def base_env(root: pathlib.Path) -> dict:
    """No sound output anywhere, but ALSA reads its own configuration (and
    HOME's): each case sets ALSA_CONFIG_PATH itself where it wants another."""
    env = no_sound.environment(root)
    del env["ALSA_CONFIG_PATH"]
    return env


def asoundrc(text):
    def change(root, env):
        (pathlib.Path(env["HOME"]) / ".asoundrc").write_text(text)
    return change


def no_pulse_server_named(root, env):
    env.pop("PULSE_SERVER")


def stale_socket(root, env):
    path = root / "runtime" / "stale"
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(str(path))
    listener.close()  # the file stays, nobody listens
    env["PULSE_SERVER"] = f"unix:{path}"


def silent_server(root, env):
    """A socket that accepts connections and never says a word, as a sound
    server that is stopped does."""
    path = root / "runtime" / "silent"
    listener = socket.socket(socket.AF_UNIX)
    listener.bind(str(path))
    listener.listen(8)
    env["PULSE_SERVER"] = f"unix:{path}"
    return listener


# name, changes to the environment (a dict, or a function of root and env)
CASES = [
    ("no server, no ALSA configuration", {"ALSA_CONFIG_PATH": "/nonexistent"}),
    ("no server, SDL and OpenAL off, no ALSA configuration",
     {"SDL_AUDIODRIVER": "none", "ALSOFT_DRIVERS": "none", "ALSA_CONFIG_PATH": "/nonexistent"}),
    ("no server, ALSA's own configuration and no card", {}),
    ("no server named and none at the usual place", no_pulse_server_named),
    ("a server's socket that nobody listens on", stale_socket),
    ("a TCP server that refuses", {"PULSE_SERVER": "tcp:127.0.0.1:1"}),
    ("a server that never answers", silent_server),
    ("ALSA's default device is a card that is not there",
     asoundrc("pcm.!default { type hw card 7 }\n")),
    ("ALSA's default device is of a type that does not exist",
     asoundrc("pcm.!default { type sumbria_no_such_plugin }\n")),
    ("ALSA's configuration does not parse", asoundrc("pcm.!default { type\n")),
    ("ALSA's configuration is empty", {"ALSA_CONFIG_PATH": "/dev/null"}),
]


def default_signals():
    """The dispositions a shell gives a program it starts in the foreground,
    whatever this test was started with (CI may run it with some ignored)."""
    for number in HANDLED_SIGNALS:
        signal.signal(number, signal.SIG_DFL)


def start_intro(intro: pathlib.Path, env: dict, args, stdout=subprocess.PIPE):
    return subprocess.Popen([str(intro), *args], cwd=intro.parent, env=env,
                            stdin=subprocess.DEVNULL, stdout=stdout, stderr=subprocess.PIPE,
                            start_new_session=True, preexec_fn=default_signals)


def run_intro(intro: pathlib.Path, env: dict, args, seconds: float):
    process = start_intro(intro, env, args)
    try:
        out, err = process.communicate(timeout=seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        out, err = process.communicate()
        return None, out, err
    return process.returncode, out, err


def check_outputs(intro: pathlib.Path) -> list:
    problems = []
    for name, change in CASES:
        with tempfile.TemporaryDirectory(prefix="sumbria-nosound-") as tmp:
            root = pathlib.Path(tmp)
            env = base_env(root)
            keep = change(root, env) if callable(change) else env.update(change)
            started = time.monotonic()
            status, out, err = run_intro(intro, env, ARGS, ALLOWED_SECONDS)
            took = time.monotonic() - started
            if keep is not None:
                keep.close()
        frames = (len(out) - BANNER_BYTES) / (COLUMNS * ROWS)
        print(f"{name}: status {status}, {frames:g} frames, {took:.2f} s, "
              f"standard error {err!r}")
        if status is None:
            problems.append(f"{name}: still running after {ALLOWED_SECONDS} s")
        elif status != 0:
            problems.append(f"{name}: status {status}")
        if err != NO_SOUND:
            problems.append(f"{name}: standard error {err!r}")
        if frames != FRAMES:
            problems.append(f"{name}: {frames:g} frames, not {FRAMES}")
    problems += check_null_device(intro)
    return problems


def check_null_device(intro: pathlib.Path) -> list:
    """alsa-lib's null device opens and takes any amount of audio at once."""
    with tempfile.TemporaryDirectory(prefix="sumbria-nosound-") as tmp:
        root = pathlib.Path(tmp)
        env = base_env(root)
        asoundrc("pcm.!default { type null }\n")(root, env)
        process = start_intro(intro, env, ["--size=20x10", "--fps=25"], subprocess.DEVNULL)
        try:
            time.sleep(3.0)
            cpu = sound_rig.cpu_seconds(process.pid)
        finally:
            process.kill()
            _, err = process.communicate()
    print(f"ALSA's null device: {cpu:.2f} s of CPU over 3 s, standard error {err!r}")
    problems = []
    if err:
        problems.append(f"the null device: standard error {err!r}")
    if cpu > 0.3:
        problems.append(f"the null device: {cpu:.2f} s of CPU over 3 s")
    return problems


def status_fields(pid: int) -> dict:
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        return dict(line.rstrip("\n").split(":\t", 1) for line in status if ":\t" in line)


def caught_signals(mask_hex: str) -> set:
    mask = int(mask_hex, 16)
    return {number for number in range(1, 32) if mask >> (number - 1) & 1}


def running_status(intro: pathlib.Path, args) -> tuple:
    """The /proc status of the intro 1.5 s into a run, and its standard error."""
    with tempfile.TemporaryDirectory(prefix="sumbria-nosound-") as tmp:
        root = pathlib.Path(tmp)
        env = no_sound.environment(root)
        process = start_intro(intro, env, ["--size=20x10", "--fps=25", *args], subprocess.DEVNULL)
        try:
            time.sleep(1.5)
            fields = status_fields(process.pid)
        finally:
            process.kill()
            _, err = process.communicate()
    return fields, err


def check_leftovers(intro: pathlib.Path) -> list:
    """After a failed output the process is as it is when no sound library
    was ever started (--no-music): its thread alone, and no signal handler
    but its own (and those of a sanitizer's runtime, in such a build)."""
    fields, err = running_status(intro, [])
    baseline, _ = running_status(intro, ["--no-music"])
    threads = int(fields["Threads"])
    caught = caught_signals(fields["SigCgt"])
    ignored = caught_signals(fields["SigIgn"])
    print(f"after a failed output: {threads} thread(s), signals caught {sorted(caught)}, "
          f"ignored {sorted(ignored)}, standard error {err!r}; with no music at all: "
          f"{baseline['Threads']} thread(s), signals caught "
          f"{sorted(caught_signals(baseline['SigCgt']))}")
    problems = []
    if err != NO_SOUND:
        problems.append(f"standard error {err!r}")
    if threads != 1 or baseline["Threads"] != "1":
        problems.append(f"{threads} threads after a failed output, {baseline['Threads']} "
                        "with no music")
    if not HANDLED_SIGNALS <= caught:
        problems.append(f"signals caught {sorted(caught)}, without all of "
                        f"{sorted(HANDLED_SIGNALS)}")
    if caught != caught_signals(baseline["SigCgt"]):
        problems.append(f"signals caught {sorted(caught)}, not as with no music: "
                        f"{sorted(caught_signals(baseline['SigCgt']))}")
    if ignored != caught_signals(baseline["SigIgn"]):
        problems.append(f"signals ignored: {sorted(ignored)}")
    return problems


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--intro", type=pathlib.Path, required=True)
    parser.add_argument("case", choices=("outputs", "leftovers"))
    args = parser.parse_args()
    intro = args.intro.resolve()
    return e2e.finish(check_outputs(intro) if args.case == "outputs" else check_leftovers(intro))


if __name__ == "__main__":
    sys.exit(main())
