"""The exceptions siminfo raises.

Every one is a SiminfoError whose message is one line saying what failed and
what to do about it.
"""


class SiminfoError(Exception):
    """Base of every exception this package raises."""


class ModuleLoadError(SiminfoError):
    """The module file could not be loaded: missing, or refused by the
    platform's loader (wrong architecture, not a shared library, ...)."""

    def __init__(self, message: str, path: str) -> None:
        super().__init__(message)
        self.path = path


class ModuleMissingError(ModuleLoadError):
    """There is no module file at the path given (or none where a call
    without a path looks: see siminfo.find_module)."""


class MissingExportError(SiminfoError):
    """The module does not export one of the two entry points."""

    def __init__(self, message: str, path: str, name: str) -> None:
        super().__init__(message)
        self.path = path
        self.name = name


class VersionError(SiminfoError):
    """The module implements another interface version than this package."""

    def __init__(self, message: str, path: str, version: int) -> None:
        super().__init__(message)
        self.path = path
        self.version = version


class CreateError(SiminfoError):
    """The module's create returned 0: the region's memory could not be
    allocated."""


class MapError(SiminfoError):
    """The region could not be mapped into the Unicorn engine (not on page
    boundaries, overlapping memory the engine has, or refused by Unicorn),
    or the module did not ask for a mapping."""


class UnsupportedCpuError(SiminfoError):
    """The engine's architecture and mode are not in the byte-order table,
    so the region's loads could come out byte-swapped."""

    def __init__(self, message: str, arch: int, mode: int) -> None:
        super().__init__(message)
        self.arch = arch
        self.mode = mode


class AlreadyAttachedError(SiminfoError):
    """The module file is already attached to another engine in this
    process; a loaded module holds one extension instance."""


class UnsupportedPlatformError(SiminfoError):
    """This process's platform passes a va_list in a way the trace formatter
    does not know, so trace lines cannot be formatted."""


class ClosedError(SiminfoError):
    """The attachment was used after close()."""
