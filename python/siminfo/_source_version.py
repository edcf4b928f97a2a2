"""The project's version as the source tree gives it: the VERSION of the
project() call in the top-level CMakeLists.txt, the one place it is set.

Read here, and only here: setup.py loads this file to write _version.py into
the package it builds, and the package reads it when it runs from the source
tree, where there is no _version.py.
"""

import os
import re
from typing import Optional

CMAKE_LISTS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "CMakeLists.txt")


def source_version(path: str = CMAKE_LISTS) -> Optional[str]:
    """The version in `path`'s project(siminfo VERSION ...) call; None when
    the file cannot be read or holds no such call. Raises nothing."""
    try:
        with open(path, encoding="utf-8") as file:
            found = re.search(r"project\(\s*siminfo\s+VERSION\s+([0-9.]+)", file.read())
    except OSError:
        return None
    return found.group(1) if found else None
