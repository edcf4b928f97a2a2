"""Loading the siminfo module, checking it and binding it through ctypes."""

import ctypes
import os
import sys

from . import abi
from .errors import MissingExportError, ModuleLoadError, ModuleMissingError, VersionError

EXPORTS = ("vorn_ext_get_version", "vorn_ext_init")
"""The module's two entry points, the only names it exports."""


def _unload(handle):
    """Drops this process's hold on a library that ctypes loaded."""
    import _ctypes  # pylint: disable=import-outside-toplevel

    if sys.platform == "win32":
        _ctypes.FreeLibrary(handle)
    else:
        _ctypes.dlclose(handle)


class Module:
    """A loaded and checked module file.

    Loading checks the file, the two exports and the interface version, and
    raises ModuleMissingError, ModuleLoadError, MissingExportError or
    VersionError with a one-line message when one is wrong. A loaded module
    holds one extension instance for the whole process: binding it again
    rebinds that instance.
    """

    def __init__(self, path):
        self.path = os.fspath(path)
        if not os.path.isfile(self.path):
            raise ModuleMissingError(
                "cannot load the siminfo module: there is no file '%s' (build the target "
                "vorn_ext_siminfo, or pass the path of vorn_ext_siminfo.so)" % self.path,
                self.path,
            )
        try:
            # A path with a directory part, so the loader takes this file and
            # does not search for the name.
            self._library = ctypes.CDLL(os.path.abspath(self.path))
        except OSError as error:
            raise ModuleLoadError(
                "cannot load the siminfo module '%s': the loader refused it: %s (is it a module "
                "built for this %d-bit Python?)"
                % (self.path, error, 8 * ctypes.sizeof(ctypes.c_void_p)),
                self.path,
            ) from None
        try:
            prototypes = (abi.GET_VERSION_FN, abi.INIT_FN)
            entries = []
            for name, prototype in zip(EXPORTS, prototypes):
                try:
                    entries.append(prototype((name, self._library)))
                except AttributeError:
                    raise MissingExportError(
                        "'%s' is not a siminfo module: it does not export %s (a module exports "
                        "vorn_ext_get_version and vorn_ext_init)" % (self.path, name),
                        self.path,
                        name,
                    ) from None
            get_version, self._init = entries
            version = get_version()
            if version != abi.INTERFACE_VERSION:
                raise VersionError(
                    "'%s' implements siminfo interface version %d, and this package speaks "
                    "version %d (use a module and a package from the same release)"
                    % (self.path, version, abi.INTERFACE_VERSION),
                    self.path,
                    version,
                )
            self.version = version
        except Exception:
            self.unload()
            raise

    @property
    def handle(self):
        """The platform loader's handle: the same for every load of one file."""
        return self._library._handle if self._library is not None else None

    def bind(self, host, host_handle):
        """vorn_ext_init(&host, host_handle): binds the instance to `host`, a
        VornExtHost that the caller keeps alive while bound, and returns the
        module's VornExtDesc (owned by the module; valid until unload)."""
        if self._library is None:
            raise ModuleLoadError("the siminfo module '%s' was unloaded" % self.path, self.path)
        pointer = self._init(ctypes.byref(host) if host is not None else None, host_handle)
        if not pointer:
            raise ModuleLoadError(
                "'%s' returned no descriptor from vorn_ext_init" % self.path, self.path
            )
        return pointer.contents

    def unload(self):
        """Lets the loader unload the file (once no other load holds it). The
        descriptor and everything bound through it are gone afterwards."""
        library, self._library = getattr(self, "_library", None), None
        self._init = None
        if library is not None:
            _unload(library._handle)


def load(path):
    """Loads and checks the module at `path`; see Module."""
    return Module(path)
