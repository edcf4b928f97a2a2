"""The command blocks of the documentation that the tests run as they
stand: each is the ```sh block right after a marker line such as
<!-- machine: NAME --> or <!-- cpu: NAME -->."""

import re

from driver import Failure


class MissingBlock(Failure):
    pass


def marked_block(path, kind, name):
    """The text of the ```sh block after <!-- KIND: NAME --> in `path`."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    marker = "<!-- %s: %s -->" % (kind, name)
    at = text.find(marker)
    if at < 0:
        raise MissingBlock("%s has no block marked %s" % (path, marker))
    match = re.match(r"\s*```sh\n(.*?)\n```", text[at + len(marker):], re.S)
    if match is None:
        raise MissingBlock("the marker %s in %s is not followed by a ```sh block" % (marker, path))
    return match.group(1)
