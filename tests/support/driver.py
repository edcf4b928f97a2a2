"""What the tests' Python drivers share: a failure is one line on standard
error, "<driver>: ...", with whatever output explains it after that line,
and exit status 1."""

import os
import sys


class Failure(Exception):
    """What a driver found wrong; its message is the failure's line."""


def run(main):
    """Runs main() and ends the process: with its status, or 1 when it
    raised Failure."""
    try:
        status = main()
    except Failure as failure:
        print("%s: %s" % (os.path.basename(sys.argv[0]), failure), file=sys.stderr)
        status = 1
    sys.exit(status or 0)
