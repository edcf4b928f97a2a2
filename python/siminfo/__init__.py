"""siminfo for Python hosts.

The package loads the siminfo extension module (vorn_ext_siminfo.so) into a
Python process through ctypes, checks it and binds it: siminfo.load() gives
a Module, siminfo.session.Session binds it for hosts of their own, and
siminfo.unicorn.attach() maps the extension's region into a Unicorn engine.
Installed with pip, the package
brings its own build of the module (siminfo.find_module() says which one a
call without a path takes). siminfo.unicorn needs Unicorn 2's Python
binding (Debian: python3-unicorn); the rest needs nothing beyond the
standard library.
"""
import os as _os
import re as _re

from .abi import INTERFACE_VERSION, MESSAGE_LEVEL, VornExtDesc, VornExtHost
from .errors import (
    AlreadyAttachedError,
    ClosedError,
    CreateError,
    MapError,
    MissingExportError,
    ModuleLoadError,
    ModuleMissingError,
    SiminfoError,
    UnsupportedCpuError,
    UnsupportedPlatformError,
    VersionError,
)
from .module import EXPORTS, MODULE_FILE, Module, find_module, load
from .trace import TraceFormatter


def _project_version() -> str:
    """The version of the project this package is part of: written into
    _version.py when pip builds the package, else (run from the source
    tree) read from the project() call of the top-level CMakeLists.txt, the
    one place the version is set."""
    try:
        from ._version import version  # pylint: disable=import-outside-toplevel

        return version
    except ImportError:
        pass
    top = _os.path.join(_os.path.dirname(__file__), "..", "..", "CMakeLists.txt")
    try:
        with open(top, encoding="utf-8") as file:
            found = _re.search(r"project\(\s*siminfo\s+VERSION\s+([0-9.]+)", file.read())
    except OSError:
        found = None
    return found.group(1) if found else "0+unknown"


__version__ = _project_version()

__all__ = [
    "AlreadyAttachedError",
    "ClosedError",
    "CreateError",
    "EXPORTS",
    "INTERFACE_VERSION",
    "MESSAGE_LEVEL",
    "MODULE_FILE",
    "MapError",
    "MissingExportError",
    "Module",
    "ModuleLoadError",
    "ModuleMissingError",
    "SiminfoError",
    "TraceFormatter",
    "UnsupportedCpuError",
    "UnsupportedPlatformError",
    "VersionError",
    "VornExtDesc",
    "VornExtHost",
    "find_module",
    "load",
]
