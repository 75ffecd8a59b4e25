"""An asciicast file as asciinema itself reads it: its header and its
events, loaded by the `asciinema` package's own module in the Python that
the `asciinema` program runs with (Debian's, which may not be the one that
runs the tests)."""

import json
import pathlib
import shutil
import subprocess

READER = """
import json, sys
from asciinema import asciicast
with asciicast.open_from_url(sys.argv[1]) as cast:
    events = list(cast.events())
    header = cast.v2_header
json.dump({"header": header, "events": events}, sys.stdout)
"""


class Unreadable(Exception):
    pass


def interpreter():
    """The Python that runs the asciinema program, from its first line."""
    program = shutil.which("asciinema")
    if program is None:
        raise Unreadable("asciinema is not installed; tools/setup test installs it")
    first = pathlib.Path(program).read_bytes().split(b"\n", 1)[0]
    if not first.startswith(b"#!"):
        raise Unreadable(f"{program} does not start with #!")
    return first[2:].decode().split()


def load(path):
    """(header, events) as asciinema's reader gives them; raises Unreadable
    with its complaint when it cannot read the file."""
    result = subprocess.run([*interpreter(), "-c", READER, str(path)], capture_output=True,
                            timeout=60, check=False)
    if result.returncode != 0:
        raise Unreadable(result.stderr.decode(errors="replace").strip().splitlines()[-1])
    loaded = json.loads(result.stdout)
    return loaded["header"], loaded["events"]


def output(events) -> bytes:
    """What the output events put together say, as bytes."""
    return "".join(text for _, kind, text in events if kind == "o").encode("utf-8")
