"""Finding the siminfo module, loading it, checking it and binding it
through ctypes."""

import ctypes
import os
import struct
import sys
import sysconfig
from typing import List, Optional, Union

from . import abi
from .errors import MissingExportError, ModuleLoadError, ModuleMissingError, VersionError

EXPORTS = ("vorn_ext_get_version", "vorn_ext_init")
"""The module's two entry points, the only names it exports."""

MODULE_FILE = "vorn_ext_siminfo.so"
"""The module's file name, on every platform."""

PathLike = Union[str, "os.PathLike[str]"]


def _installed_places() -> List[str]:
    """Where an installed siminfo keeps its module: <prefix>/lib/siminfo (the
    portable archives, cmake --install) and <prefix>/lib/<multiarch>/siminfo
    (the .deb), for this Python's prefix, /usr/local and /usr."""
    multiarch = sysconfig.get_config_var("MULTIARCH")
    places = []
    for prefix in (sys.prefix, "/usr/local", "/usr"):
        places.append(os.path.join(prefix, "lib", "siminfo", MODULE_FILE))
        if multiarch:
            places.append(os.path.join(prefix, "lib", multiarch, "siminfo", MODULE_FILE))
    return list(dict.fromkeys(places))


def find_module() -> str:
    """The module a host gets when it names none: the file that the
    environment variable SIMINFO_MODULE names, else the module that came
    with this package (installed with pip), else an installed siminfo's.
    Raises ModuleMissingError naming every place it looked."""
    named = os.environ.get("SIMINFO_MODULE")
    if named:
        if not os.path.isfile(named):
            raise ModuleMissingError(
                "cannot load the siminfo module: SIMINFO_MODULE names '%s', which is not a file "
                "(point it at vorn_ext_siminfo.so, or unset it)" % named,
                named,
            )
        return named
    bundled = os.path.join(os.path.dirname(os.path.abspath(__file__)), MODULE_FILE)
    places = [bundled] + _installed_places()
    for place in places:
        if os.path.isfile(place):
            return place
    raise ModuleMissingError(
        "cannot find the siminfo module: SIMINFO_MODULE is not set and there is no %s in %s "
        "(install the package with pip from the source tree, which builds it, or pass its "
        "path)" % (MODULE_FILE, ", ".join(os.path.dirname(place) for place in places)),
        places[0],
    )


# ELF e_machine values and their names, for the CPUs a module is likely to
# be built for.
_ELF_MACHINES = {
    3: "x86 (i386)",
    8: "MIPS",
    20: "PowerPC",
    21: "64-bit PowerPC",
    22: "s390",
    40: "ARM",
    62: "x86-64",
    183: "AArch64",
    243: "RISC-V",
}


def _elf_machine(head: bytes) -> Optional[int]:
    """The e_machine field of an ELF header (in the file's byte order)."""
    if head[:4] != b"\x7fELF" or len(head) < 20 or head[5] not in (1, 2):
        return None
    return int.from_bytes(head[18:20], "little" if head[5] == 1 else "big")


def _machine_name(machine: int) -> str:
    return _ELF_MACHINES.get(machine, "ELF machine %d" % machine)


def _this_machine() -> Optional[int]:
    """The ELF machine of this Python's own executable, or None off ELF."""
    try:
        with open("/proc/self/exe" if os.path.exists("/proc/self/exe") else sys.executable,
                  "rb") as file:
            return _elf_machine(file.read(64))
    except OSError:
        return None


def _binary_kind(path: str) -> Optional[str]:
    """What the file's first bytes say it is: "32-bit ELF", "64-bit ELF",
    "32-bit PE", "64-bit PE", or None for anything else."""
    try:
        with open(path, "rb") as file:
            head = file.read(64)
            if head[:4] == b"\x7fELF" and len(head) > 4 and head[4] in (1, 2):
                return "%d-bit ELF" % (32 if head[4] == 1 else 64)
            if head[:2] == b"MZ" and len(head) >= 64:
                file.seek(struct.unpack_from("<I", head, 0x3C)[0])
                pe = file.read(6)
                if pe[:4] == b"PE\0\0":
                    machine = struct.unpack_from("<H", pe, 4)[0]
                    return "%d-bit PE" % (64 if machine in (0x8664, 0xAA64) else 32)
    except (OSError, struct.error):
        pass
    return None


def _unload(handle: int) -> None:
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

    path: str
    version: int

    def __init__(self, path: Optional[PathLike] = None) -> None:
        self.path = os.fspath(path) if path is not None else find_module()
        if os.path.isdir(self.path):
            inside = os.path.join(self.path, MODULE_FILE)
            raise ModuleMissingError(
                "cannot load the siminfo module: '%s' is a directory, not the module file (%s)"
                % (
                    self.path,
                    "pass '%s'" % inside
                    if os.path.isfile(inside)
                    else "pass the path of %s" % MODULE_FILE,
                ),
                self.path,
            )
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
                "cannot load the siminfo module '%s': the loader refused it: %s%s"
                % (self.path, error, self._class_hint()),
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

    def _class_hint(self) -> str:
        """A hint for a module the loader refused, when the file is a
        library built for another platform or pointer size than this
        Python's."""
        kind = _binary_kind(self.path)
        if kind is None:
            return ""
        if kind.endswith("ELF"):
            try:
                with open(self.path, "rb") as file:
                    theirs = _elf_machine(file.read(64))
            except OSError:
                theirs = None
            ours = _this_machine()
            if theirs and ours is not None and theirs != ours:  # 0: no machine given
                return (
                    " (it is a %s file built for %s, another platform than this Python's, "
                    "which runs on %s: use a module built for %s)"
                    % (kind, _machine_name(theirs), _machine_name(ours), _machine_name(ours))
                )
        bits = 8 * ctypes.sizeof(ctypes.c_void_p)
        native = "PE" if sys.platform == "win32" else "ELF"
        if not kind.endswith(native):
            return " (it is a %s file, built for %s: this Python needs a module built for %s)" % (
                kind,
                "Windows" if kind.endswith("PE") else "Linux",
                "Windows" if native == "PE" else "Linux",
            )
        if kind.startswith("%d-bit" % bits):
            return ""
        return " (it is a %s file, and this Python is %d-bit: use a module built for %d-bit)" % (
            kind,
            bits,
            bits,
        )

    @property
    def handle(self) -> Optional[int]:
        """The platform loader's handle: the same for every load of one file."""
        return self._library._handle if self._library is not None else None

    def bind(self, host: Optional[abi.VornExtHost], host_handle: int) -> abi.VornExtDesc:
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

    def unload(self) -> None:
        """Lets the loader unload the file (once no other load holds it). The
        descriptor and everything bound through it are gone afterwards."""
        library, self._library = getattr(self, "_library", None), None
        self._init = None
        if library is not None:
            _unload(library._handle)


def load(path: Optional[PathLike] = None) -> Module:
    """Loads and checks the module at `path` (with no path, the one
    find_module() finds); see Module."""
    return Module(path)
