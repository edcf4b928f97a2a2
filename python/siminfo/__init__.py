"""siminfo for Python hosts.

The package loads the siminfo extension module (vorn_ext_siminfo.so) into a
Python process through ctypes, checks it and binds it: siminfo.load() gives
a Module for hosts of their own, and siminfo.unicorn.attach() maps the
extension's region into a Unicorn engine. siminfo.unicorn needs Unicorn 2's
Python binding (Debian: python3-unicorn); the rest needs nothing beyond the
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
from .module import EXPORTS, Module, load
from .trace import TraceFormatter

__version__ = "1.0.0"

__all__ = [
    "AlreadyAttachedError",
    "ClosedError",
    "CreateError",
    "EXPORTS",
    "INTERFACE_VERSION",
    "MESSAGE_LEVEL",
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
    "load",
]
