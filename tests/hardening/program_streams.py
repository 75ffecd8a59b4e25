#!/usr/bin/env python3
"""The built intro when its standard streams or its map are not what a
terminal and a file give it: each case must end the program promptly, with
the status and the sentence on standard error that it names, never hang it.

    program_streams.py BIN_DIR CASE

BIN_DIR holds the built program and its assets. The program runs in a
scratch folder with copies of them, where no sound output can open, so its
standard error is exactly known. It is started in its own session and killed
by its process id if it outlives the time allowed.
"""

import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tools"))
import dialogue_text  # noqa: E402
import no_sound  # noqa: E402

NO_SOUND = "Could not initialize sound\nReason: Could not open sound device\n"
INPUT_ENDED = ("sumbria: standard input ended before the screen and the frame rate were chosen; "
               "answer the questions, or give them with --size and --fps.\n")
WRITE_FAILED = "sumbria: cannot write a frame to standard output: {}.\n"
READ_FAILED = "sumbria: cannot read standard input: {}.\n"
# 80 x 25 at 50 frames a second: a frame every 40 ms or so.
ANSWERS = b"1\n4\n"
FRAME_BYTES = 80 * 25
ALLOWED_SECONDS = 60


def close_stdout():
    os.close(1)


def close_stdin():
    os.close(0)


def ignore_sigpipe():
    signal.signal(signal.SIGPIPE, signal.SIG_IGN)


def limit_memory():
    # Far more than a normal run takes, far less than an endless file fills.
    resource.setrlimit(resource.RLIMIT_AS, (1 << 30, 1 << 30))


class Run:
    """The program started in work, killed by its process id if it outlives the time allowed."""

    def __init__(self, bin_dir, work, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                 preexec=None):
        env = no_sound.environment(os.path.join(work, "no-sound"))
        self.started = time.monotonic()
        self.process = subprocess.Popen([os.path.join(bin_dir, "intro")], cwd=work, env=env,
                                        stdin=stdin, stdout=stdout, stderr=subprocess.PIPE,
                                        preexec_fn=preexec, start_new_session=True)
        signal.signal(signal.SIGALRM, self.expire)
        signal.alarm(ALLOWED_SECONDS)

    def expire(self, *_):
        self.process.kill()
        self.process.wait()
        sys.exit(f"still running after {ALLOWED_SECONDS} s: killed")

    def answer(self, answers):
        # A program that has already ended has no use for them.
        try:
            self.process.stdin.write(answers)
            self.process.stdin.close()
        except BrokenPipeError:
            pass

    def finish(self):
        """Waits for the end; returns the status and standard error."""
        err = self.process.stderr.read()
        status = self.process.wait()
        signal.alarm(0)
        print(f"ended with status {status} after {time.monotonic() - self.started:.2f} s")
        return status, err.decode("latin-1")


def read_frames(stream, count):
    """Reads until count frames past the dialogue have arrived."""
    seen = b""
    prompt = dialogue_text.RATE_MENU.encode()
    while True:
        at = seen.find(prompt)
        if at >= 0 and len(seen) - at - len(prompt) >= count * FRAME_BYTES:
            return
        chunk = os.read(stream.fileno(), 65536)
        if not chunk:
            sys.exit("the output ended before the frames")
        seen += chunk


def stdout_closed(bin_dir, work):
    run = Run(bin_dir, work, preexec=close_stdout)
    run.answer(ANSWERS)
    return run.finish(), (1, NO_SOUND + WRITE_FAILED.format("Bad file descriptor"))


def reader_stops(bin_dir, work, preexec=None):
    run = Run(bin_dir, work, stdout=subprocess.PIPE, preexec=preexec)
    run.answer(ANSWERS)
    read_frames(run.process.stdout, 3)
    run.process.stdout.close()
    return run.finish()


def reader_stops_with_sigpipe(bin_dir, work):
    return reader_stops(bin_dir, work), (-signal.SIGPIPE, NO_SOUND)


def reader_stops_with_sigpipe_ignored(bin_dir, work):
    return (reader_stops(bin_dir, work, preexec=ignore_sigpipe),
            (1, NO_SOUND + WRITE_FAILED.format("Broken pipe")))


def stdin_closed(bin_dir, work):
    run = Run(bin_dir, work, stdin=subprocess.DEVNULL, preexec=close_stdin)
    return run.finish(), (1, NO_SOUND + READ_FAILED.format("Bad file descriptor"))


def stdin_a_directory(bin_dir, work):
    folder = os.open(work, os.O_RDONLY | os.O_DIRECTORY)
    run = Run(bin_dir, work, stdin=folder)
    os.close(folder)
    return run.finish(), (1, NO_SOUND + READ_FAILED.format("Is a directory"))


def endless_map(bin_dir, work):
    os.remove(os.path.join(work, "WorldMap.txt"))
    os.symlink("/dev/zero", os.path.join(work, "WorldMap.txt"))
    run = Run(bin_dir, work, preexec=limit_memory)
    run.answer(ANSWERS)
    return run.finish(), (1, "sumbria: there is not enough memory to run the intro.\n")


CASES = {f.__name__: f for f in (stdout_closed, reader_stops_with_sigpipe,
                                  reader_stops_with_sigpipe_ignored, stdin_closed,
                                  stdin_a_directory, endless_map)}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in CASES:
        sys.exit(f"usage: {sys.argv[0]} BIN_DIR {'|'.join(CASES)}")
    bin_dir = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as work:
        for name in os.listdir(bin_dir):
            if name.endswith((".txt", ".mod")):
                shutil.copy(os.path.join(bin_dir, name), work)
        (status, err), (want_status, want_err) = CASES[sys.argv[2]](bin_dir, work)
    if status != want_status or err != want_err:
        sys.exit(f"status {status}, standard error:\n{err}\n"
                 f"wanted status {want_status}, standard error:\n{want_err}")


if __name__ == "__main__":
    main()
