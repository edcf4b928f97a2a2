"""Mapping the siminfo region into a Unicorn engine (Unicorn 2's Python binding).

    import unicorn
    import siminfo.unicorn

    uc = unicorn.Uc(unicorn.UC_ARCH_X86, unicorn.UC_MODE_64)
    ext = siminfo.unicorn.attach(uc, args="size=0x4000,debug",
                                 sink=lambda line: print(line, end=""))
    uc.emu_start(entry, until)   # target loads at 0xF0000000 see the region
    ext.reset()                  # when the target is reset
    ext.close()                  # before the engine goes away

attach() loads and checks the module (the one that came with the package,
unless told another: see siminfo.find_module), binds it, builds the region from
`args` and maps it, so that every target load in the region is answered by
the extension and every store goes to it (and changes nothing). Every
failure raises a siminfo.errors.SiminfoError that says what failed.

Two ways serve the accesses (Attachment.access_path says which):

- "native": the C callbacks of siminfo_unicorn_mmio.so, the file beside the
  module, mapped with Unicorn's own uc_mmio_map, taken from the Python
  binding's library object. An access runs no Python and takes no GIL (only
  a trace line does), and costs what a C callback costs.
- "python": Python callbacks mapped with uc.mmio_map, where the native file
  or the binding's library object cannot be found (the reason is
  Attachment.access_path_reason), or when attach() is asked for it.
"""

import ctypes
import importlib
import os
import sys
import weakref
from typing import Callable, Optional, Union

import unicorn as _uc

from . import abi
from .byteorder import Row, describe, lookup
from .errors import SiminfoError
from .module import Module, PathLike
from .session import Session, SessionEvents

def _region_text(base: int, size: int) -> str:
    return "the siminfo region (%#x bytes at %#x)" % (size, base)


# s390x's PSW mask bits that choose how far addresses reach: neither is 24-bit
# addressing, the mode a fresh Unicorn 2.0.1 engine starts in; BA alone is
# 31-bit, both are 64-bit.
_S390X_PSW_EA = 1 << 32
_S390X_PSW_BA = 1 << 31


def _address_reach(uc) -> Optional[int]:
    """How far the engine's CPU reaches with its addressing now, where the
    CPU has modes that wrap addresses (s390x); None where nothing wraps."""
    if uc.ctl_get_arch() != _uc.UC_ARCH_S390X:
        return None
    from unicorn.s390x_const import UC_S390X_REG_PSWM  # pylint: disable=import-outside-toplevel

    mask = uc.reg_read(UC_S390X_REG_PSWM)
    if mask & _S390X_PSW_EA and mask & _S390X_PSW_BA:
        return None
    return 1 << 31 if mask & _S390X_PSW_BA else 1 << 24


def _write_stderr(line: str) -> None:
    sys.stderr.write(line)


NATIVE_FILE = "siminfo_unicorn_mmio.so"
"""The native access path's file, beside the module."""


class _MmioContext(ctypes.Structure):
    """struct siminfo_mmio_context of python/native/siminfo_unicorn_mmio.c."""

    _fields_ = [
        ("read_mem", ctypes.c_void_p),
        ("write_mem", ctypes.c_void_p),
        ("size", ctypes.c_uint64),
        ("reverse", ctypes.c_int32),
        ("in_engine", ctypes.c_int32),
    ]


# uc_err uc_mmio_map(uc_engine *, uint64_t, size_t, uc_cb_mmio_read_t, void *,
#                    uc_cb_mmio_write_t, void *)
_UC_MMIO_MAP = ctypes.CFUNCTYPE(
    ctypes.c_int, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_size_t, ctypes.c_void_p,
    ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p,
)

# Where Unicorn's bindings keep the library they loaded: 2.0.x, then 2.1.x.
_BINDING_LIBRARIES = (("unicorn.unicorn", "_uc"), ("unicorn.unicorn_py3.unicorn", "uclib"))

# The native files loaded, by path (ctypes never unloads one), and the
# contexts of mappings that could not be taken away: pointed at stubs, they
# stay alive for as long as the engine might still call them.
_NATIVE = {}
_DETACHED = []


def _binding_library():
    """The library object through which the Python binding calls Unicorn:
    the engine's own copy of libunicorn. Mapping through another copy (a
    wheel's bundled one beside the system's) would be undefined."""
    for module_name, attribute in _BINDING_LIBRARIES:
        try:
            module = importlib.import_module(module_name)
        except ImportError:
            continue
        library = getattr(module, attribute, None)
        if isinstance(library, ctypes.CDLL):
            return library
    return None


class _Native:
    """The native path's pieces: the file's callbacks and the binding's
    uc_mmio_map."""

    def __init__(self, library, binding):
        self.library = library
        self.read = ctypes.cast(library.siminfo_mmio_read, ctypes.c_void_p).value
        self.write = ctypes.cast(library.siminfo_mmio_write, ctypes.c_void_p).value
        self.detach = library.siminfo_mmio_detach
        self.detach.argtypes = [ctypes.c_void_p]
        self.detach.restype = None
        self.mmio_map = _UC_MMIO_MAP(("uc_mmio_map", binding))


def _native_path(uc, module_path):
    """(a _Native, "") for the native path, or (None, why not)."""
    native_file = os.path.join(os.path.dirname(os.path.abspath(module_path)), NATIVE_FILE)
    if not os.path.isfile(native_file):
        return None, "there is no %s beside the module %s" % (NATIVE_FILE, module_path)
    binding = _binding_library()
    if binding is None or not hasattr(uc, "_uch"):
        return None, "this Unicorn binding (%s) shows no library object to map through" % (
            getattr(_uc, "__version__", "of unknown version"))
    try:
        library = _NATIVE.get(native_file) or ctypes.CDLL(native_file)
        size = library.siminfo_mmio_context_size
        size.restype = ctypes.c_size_t
        if size() != ctypes.sizeof(_MmioContext):
            return None, "%s was built for another platform (its context is %d bytes, not %d)" % (
                native_file, size(), ctypes.sizeof(_MmioContext))
        native = _Native(library, binding)
    except (OSError, AttributeError) as error:
        return None, "%s cannot be used: %s" % (native_file, error)
    _NATIVE[native_file] = library
    return native, ""


def _switches_debug(args: Optional[bytes]) -> bool:
    """Whether the argument text switches the extension's trace lines on:
    by its own rule, some comma-separated piece begins with "debug"."""
    return args is not None and any(piece.startswith(b"debug") for piece in args.split(b","))


class _Binding(SessionEvents):
    """The engine's side of one attachment: the mapping, the engine's hooks
    and where trace lines go. The session (siminfo.session) does the rest.

    The engine's hooks and the module's callbacks reach this object, never
    the Attachment that owns it, so that an Attachment dropped without
    close() is collected and its finalizer can close the binding.
    """

    def __init__(self, uc, cpu, page_size, sink, native):
        self.uc = uc
        self.cpu = cpu
        self.page_size = page_size
        self.sink = sink
        self.native = native  # a _Native, or None for the Python path
        self.context = None  # the native path's context while mapped
        self.mapped = None  # (base, size) while the region is mapped
        self.in_python_access = False  # inside an access of the Python path
        self.session = None
        self.desc = None
        self.buffer = (ctypes.c_uint8 * 8)()

    @property
    def in_engine(self):
        """Inside an access that Unicorn made, on either path."""
        return self.in_python_access or bool(self.context is not None and self.context.in_engine)

    def open(self, module):
        self.session = Session(module, self, reverse_bytes=self.cpu.reverse)
        self.desc = self.session.desc

    def close(self):
        """The mapping goes first, so that no access can reach the module
        once it is destroyed and unloaded; then the session."""
        if self.session is None:
            return
        try:
            self.unmap()
        finally:
            self.desc = None
            self.session.close()

    def name(self):
        return "another Unicorn engine"

    def on_trace(self, line):
        self.sink(line)

    def on_callback_error(self, error):
        """During a target access the exception stops the engine and is
        raised by emu_start, as Unicorn's binding does with exceptions raised
        in hooks (it keeps them in _hook_exception); otherwise, or with a
        binding that has no such place, the session keeps it.

        The binding has no public way to do this: it catches what a hook_add
        hook raises (its _catch_hook_exception), but not what an mmio_map
        callback raises (Unicorn 2.0.1 calls those without it, and ctypes
        then prints the exception and drops it). So the exception is put
        where emu_start looks for the hooks' own, and only where the binding
        has that place and it is empty."""
        if not self.in_engine:
            return False
        try:
            self.uc.emu_stop()
        except _uc.UcError:
            pass
        if getattr(self.uc, "_hook_exception", False) is None:
            self.uc._hook_exception = error
            return True
        # An earlier one is raised by emu_start, or there is no such place.
        return getattr(self.uc, "_hook_exception", None) is not None

    def on_map_region(self, base, size):
        if self.mapped == (base, size):
            return None  # set up again: the mapping stands
        self.unmap()
        if size == 0:
            return None  # an empty region: nothing to route
        if base % self.page_size or size % self.page_size:
            return (
                "cannot map %s into the Unicorn engine: its base and size must be multiples of "
                "the engine's page size (%#x); choose base= and size= options that are "
                "multiples of %#x" % (_region_text(base, size), self.page_size, self.page_size)
            )
        reach = _address_reach(self.uc)
        if reach is not None and base + size > reach:
            return (
                "cannot map %s where the CPU reaches it: this s390x CPU addresses with %d bits "
                "now (a fresh Unicorn engine starts with 24), so its loads wrap at %#x; place "
                "the region below that, e.g. base=0x100000, or switch the CPU to 64-bit "
                "addressing before attaching" % (_region_text(base, size), reach.bit_length() - 1,
                                                 reach)
            )
        try:
            if self.native is not None:
                self.map_native(base, size)
            else:
                self.uc.mmio_map(base, size, self.on_read, None, self.on_write, None)
        except _uc.UcError as error:
            hint = (
                " (it overlaps memory the engine already has; move it with the base= option)"
                if error.errno == _uc.UC_ERR_MAP
                else ""
            )
            return "cannot map %s into the Unicorn engine (%s): %s%s" % (
                _region_text(base, size),
                describe(self.cpu.arch, self.cpu.mode),
                error,
                hint,
            )
        self.mapped = (base, size)
        return None

    def map_native(self, base, size):
        context = _MmioContext(
            read_mem=ctypes.cast(self.desc.read_mem, ctypes.c_void_p).value,
            write_mem=ctypes.cast(self.desc.write_mem, ctypes.c_void_p).value,
            size=size,
            reverse=1 if self.cpu.reverse else 0,
        )
        native = self.native
        status = native.mmio_map(self.uc._uch, base, size, native.read, ctypes.addressof(context),
                                 native.write, ctypes.addressof(context))
        if status != _uc.UC_ERR_OK:
            raise _uc.UcError(status)
        self.context = context

    def unmap(self):
        """Takes the mapping away. Where the engine cannot (the user
        unmapped the region), the native context is pointed at stubs and
        kept, so that nothing can reach the module."""
        if not self.mapped:
            return
        base, size = self.mapped
        self.mapped = None
        context, self.context = self.context, None
        try:
            self.uc.mem_unmap(base, size)
        except _uc.UcError:
            # Taken away already: the Python path's callbacks hold nothing
            # that goes with the module; the native context leads into it.
            if context is not None:
                self.native.detach(ctypes.addressof(context))
                _DETACHED.append(context)

    # Unicorn takes a load's value as a number whose least significant byte
    # is the first of what read_mem returns; reverse_bytes, from the CPU's
    # byte-order row, makes that number the one a RAM load would give.
    def on_read(self, uc, offset, size, user_data):
        del uc, user_data
        self.in_python_access = True
        try:
            if size > 8 or not self.mapped or offset + size > self.mapped[1]:
                return 0  # Unicorn keeps loads inside the mapping and narrower
            self.desc.read_mem(offset, self.buffer, size)
            return int.from_bytes(bytes(self.buffer[:size]), "little")
        except BaseException as error:  # pylint: disable=broad-except
            self.session.keep_error(error)
            return 0
        finally:
            self.in_python_access = False

    # The store's bytes in memory order: the value least significant byte
    # first, reversed when the row sets reverse_bytes (the rule of on_read).
    def on_write(self, uc, offset, size, value, user_data):
        del uc, user_data
        self.in_python_access = True
        try:
            if size > 8 or not self.mapped or offset + size > self.mapped[1]:
                return
            data = (value & ((1 << (8 * size)) - 1)).to_bytes(size, "little")
            if self.cpu.reverse:
                data = data[::-1]
            self.desc.write_mem(offset, (ctypes.c_uint8 * size).from_buffer_copy(data), size)
        except BaseException as error:  # pylint: disable=broad-except
            self.session.keep_error(error)
        finally:
            self.in_python_access = False


class Attachment:
    """The extension bound to one Unicorn engine; made by attach().

    close() ends it. An attachment dropped without close() is closed when
    Python collects it (and at the latest when the interpreter exits), so
    that the module can be attached again; close() says when, and raises
    what the module's last calls could not.
    """

    cpu: Row
    page_size: int
    module: Module
    access_path: str
    """"native" or "python": how target accesses reach the module."""
    access_path_reason: str
    """Why the Python path, when it is the one ("" for the native one)."""

    def __init__(
        self,
        uc: "_uc.Uc",
        module_path: Optional[PathLike],
        args: Optional[Union[str, bytes]],
        sink: Optional[Callable[[str], object]],
        native: Optional[bool] = None,
    ) -> None:
        if not isinstance(uc, _uc.Uc):
            raise TypeError(
                "siminfo.unicorn.attach needs a unicorn.Uc engine, not %s" % type(uc).__name__
            )
        if args is not None and not isinstance(args, (str, bytes)):
            raise TypeError(
                "the argument text must be a str, bytes or None, not %s" % type(args).__name__
            )
        encoded = args.encode("utf-8") if isinstance(args, str) else args
        if encoded is not None and b"\0" in encoded:
            raise ValueError("the argument text holds a NUL character, which would cut it short")
        if sink is not None and not callable(sink):
            raise TypeError("the sink must be callable with one str (a trace line), or None")

        try:
            arch = uc.ctl_get_arch()
            mode = uc.ctl_get_mode()
            page_size = uc.query(_uc.UC_QUERY_PAGE_SIZE)
        except _uc.UcError as error:
            raise SiminfoError(
                "cannot attach siminfo: the Unicorn engine does not tell its CPU or page size: %s"
                % error
            ) from None
        self.cpu = lookup(arch, mode)
        self.page_size = page_size
        self.module = Module(module_path)
        if native is False:
            found, why = None, "attach() was asked for the Python path (native=False)"
        else:
            found, why = _native_path(uc, self.module.path)
            if found is None and native:
                raise SiminfoError("cannot attach siminfo through the native path: " + why)
        self.access_path = "native" if found is not None else "python"
        self.access_path_reason = why
        sink = sink or _write_stderr
        binding = _Binding(uc, self.cpu, page_size, sink, found)
        binding.open(self.module)
        self._binding = binding
        self._finalizer = weakref.finalize(self, binding.close)
        if _switches_debug(encoded):
            sink(
                "siminfo.unicorn: target accesses take the native path (%s)\n" % NATIVE_FILE
                if found is not None
                else "siminfo.unicorn: target accesses take the Python path: %s\n" % why
            )
        try:
            binding.session.start(encoded)
        except BaseException:
            try:
                self.close()
            except Exception:  # pylint: disable=broad-except
                pass  # the first failure is the one to report
            raise

    @property
    def handle(self) -> int:
        """The host_handle the module was bound with."""
        return self._binding.session.handle

    @property
    def base(self) -> Optional[int]:
        """Where the region is mapped, or None when nothing is mapped."""
        mapped = self._binding.mapped
        return mapped[0] if mapped else None

    @property
    def size(self) -> int:
        """The mapped region's size in bytes (0 when nothing is mapped)."""
        mapped = self._binding.mapped
        return mapped[1] if mapped else 0

    @property
    def reverse_bytes(self) -> bool:
        """The flag this CPU's byte-order row gives the extension."""
        return bool(self._binding.session.services.reverse_bytes)

    @property
    def closed(self) -> bool:
        """Whether close() has ended the attachment."""
        return self._binding.session.closed

    def reset(self) -> bool:
        """A target reset: tells the extension (which traces it); True."""
        return self._binding.session.reset()

    def read(self, offset: int, size: int) -> bytes:
        """`size` bytes of the region from `offset`, in memory order, read
        through the extension as a target does (so traced with debug on)."""
        session = self._binding.session
        session.check_open()
        # read_mem takes both as 32-bit numbers: a size of 2**32 would reach it
        # as 0.
        if not (0 <= offset <= 0xFFFFFFFF and 0 <= size <= 0xFFFFFFFF) or (
            offset + size > 0xFFFFFFFF + 1
        ):
            raise ValueError("offset %d and size %d do not lie in 32-bit offsets" % (offset, size))
        buffer = (ctypes.c_uint8 * max(size, 1))()
        session.desc.read_mem(offset, buffer, size)
        session.raise_callback_error()
        data = ctypes.string_at(buffer, size)  # one copy, no list of ints
        return data[::-1] if session.services.reverse_bytes else data

    def close(self) -> None:
        """Ends the extension: destroy, unmap the region, unload the module.
        Call it before the engine is closed; calling it again does nothing."""
        self._finalizer.detach()
        self._binding.close()

    def __enter__(self) -> "Attachment":
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()


def attach(
    uc: "_uc.Uc",
    module_path: Optional[PathLike] = None,
    args: Optional[Union[str, bytes]] = None,
    sink: Optional[Callable[[str], object]] = None,
    native: Optional[bool] = None,
) -> Attachment:
    """Attaches the siminfo module at `module_path` to the engine `uc`.

    With no `module_path`, the module is the one siminfo.find_module()
    finds: $SIMINFO_MODULE, else the one that came with this package, else
    an installed one. `args` is the extension's argument text (str or bytes;
    None for none). `sink` receives each trace line as a str (ending in a
    newline) once the argument text switches debug on; None writes them to
    sys.stderr. `native` chooses how accesses are served: None, the native
    path where it can be had, else the Python one; False, the Python path;
    True, the native path or a SiminfoError saying why not. Returns an
    Attachment; raises a SiminfoError saying what failed.
    """
    return Attachment(uc, module_path, args, sink, native)
