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
    tree) the one the top-level CMakeLists.txt sets (_source_version)."""
    try:
        from ._version import version  # pylint: disable=import-outside-toplevel

        return version
    except ImportError:
        pass
    from ._source_version import source_version  # pylint: disable=import-outside-toplevel

    return source_version() or "0+unknown"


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
