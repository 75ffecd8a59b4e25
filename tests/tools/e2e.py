"""What every end-to-end test script begins and ends with."""

import shutil
import signal
import sys


def begin(*tools):
    """Ends the script with FAILED at once if a tool it needs is not installed;
    from then on SIGTERM (CTest's timeout) ends it through its finally
    clauses, so that it stops whatever it started."""
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if missing:
        print(f"FAILED: {', '.join(missing)} not installed; tools/setup test installs it",
              file=sys.stderr)
        sys.exit(1)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped by SIGTERM"))


def finish(problems, passed=None) -> int:
    """The script's status: 1 with every problem on standard error, else 0
    with the line passed, if any."""
    if problems:
        print("FAILED:\n  " + "\n  ".join(problems), file=sys.stderr)
        return 1
    if passed:
        print(passed)
    return 0
