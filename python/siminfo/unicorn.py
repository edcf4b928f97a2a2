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

import atexit
import ctypes
import importlib
import itertools
import os
import sys
import traceback
import weakref
from typing import Callable, Dict, Optional, Union

import unicorn as _uc

from . import abi
from .byteorder import Row, describe, lookup
from .errors import SiminfoError
from .module import Module, PathLike
from .session import Session, SessionEvents

def _region_text(base: int, size: int) -> str:
    return "the siminfo region (%#x bytes at %#x)" % (size, base)


def _psw_mask(uc) -> Optional[int]:
    """The s390x CPU's PSW mask, which says how far its addresses reach;
    None on every other CPU, where nothing wraps."""
    if uc.ctl_get_arch() != _uc.UC_ARCH_S390X:
        return None
    from unicorn.s390x_const import UC_S390X_REG_PSWM  # pylint: disable=import-outside-toplevel

    return uc.reg_read(UC_S390X_REG_PSWM)


def _write_stderr(line: str) -> None:
    sys.stderr.write(line)


NATIVE_FILE = "siminfo_unicorn_mmio.so"
"""The native access path's file, beside the module."""


class _MmioContext(ctypes.Structure):
    """struct siminfo_mmio_context of hosts/unicorn/access/siminfo_unicorn_access.h,
    the access path that the native file is built from."""

    _fields_ = [
        ("read_mem", ctypes.c_void_p),
        ("write_mem", ctypes.c_void_p),
        ("size", ctypes.c_uint64),
        ("reverse", ctypes.c_int32),
        ("in_engine", ctypes.c_int32),
        ("probing", ctypes.c_int32),
        ("probed", ctypes.c_int32),
        ("after_access", ctypes.c_void_p),
        ("owner", ctypes.c_void_p),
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
# addresses of the contexts of mappings that could not be taken away, or
# whose engine is gone: pointed at stubs, they stay for as long as an engine
# might still call them.
_NATIVE = {}
_DETACHED = []

# The Python path's callbacks are module functions given a number, not
# methods of the binding: Unicorn's Python binding keeps every callback it
# was given for the engine's life, and this way it keeps a function and a
# number, not the binding, the session and the module with them.
_PYTHON_ROUTES: Dict[int, "_Binding"] = {}
_routes = itertools.count(1)

# The open bindings, which the interpreter's exit ends in the one way that is
# safe while an engine may still run in another thread (_at_exit).
_OPEN: "set[_Binding]" = set()


def _python_read(uc, offset, size, route):
    binding = _PYTHON_ROUTES.get(route)
    return binding.on_read(offset, size) if binding is not None else 0


def _python_write(uc, offset, size, value, route):
    binding = _PYTHON_ROUTES.get(route)
    if binding is not None:
        binding.on_write(offset, size, value)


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


def _function(library, name, restype, *argtypes):
    function = getattr(library, name)
    function.restype = restype
    function.argtypes = list(argtypes)
    return function


class _Rules:
    """Whether a region can be mapped: the native file's rules, which the C++
    adapter follows too. Without the native file there are none here:
    Unicorn itself refuses a region off whole pages, and no check is made
    of how far an s390x CPU's addresses reach."""

    def __init__(self, library):
        self.library = library
        if library is not None:
            self._on_pages = _function(library, "siminfo_mmio_on_pages", ctypes.c_int,
                                       ctypes.c_uint64, ctypes.c_uint64, ctypes.c_uint64)
            self._s390x_reach = _function(library, "siminfo_mmio_s390x_reach", ctypes.c_uint64,
                                          ctypes.c_uint64)
            self._within_reach = _function(library, "siminfo_mmio_within_reach", ctypes.c_int,
                                           ctypes.c_uint64, ctypes.c_uint64, ctypes.c_uint64)

    def on_pages(self, base, size, page_size):
        return self.library is None or bool(self._on_pages(base, size, page_size))

    def reach(self, uc):
        """How far the CPU's addresses reach now; None for everything."""
        mask = _psw_mask(uc) if self.library is not None else None
        reach = self._s390x_reach(mask) if mask is not None else 0
        return reach or None

    def within_reach(self, base, size, reach):
        return reach is None or bool(self._within_reach(base, size, reach))


class _Native:
    """The native path's pieces: the file's callbacks and the binding's
    uc_mmio_map."""

    def __init__(self, library, binding):
        self.library = library
        self.read = ctypes.cast(library.siminfo_mmio_read, ctypes.c_void_p).value
        self.write = ctypes.cast(library.siminfo_mmio_write, ctypes.c_void_p).value
        self.detach = _function(library, "siminfo_mmio_detach", None, ctypes.c_void_p)
        self.context_new = _function(library, "siminfo_mmio_context_new", ctypes.c_void_p)
        self.context_free = _function(library, "siminfo_mmio_context_free", None, ctypes.c_void_p)
        self.mmio_map = _UC_MMIO_MAP(("uc_mmio_map", binding))


def _native_file(module_path):
    """(the native file beside the module, loaded, "") or (None, why not)."""
    native_file = os.path.join(os.path.dirname(os.path.abspath(module_path)), NATIVE_FILE)
    if not os.path.isfile(native_file):
        return None, "there is no %s beside the module %s" % (NATIVE_FILE, module_path)
    try:
        library = _NATIVE.get(native_file) or ctypes.CDLL(native_file)
        size = _function(library, "siminfo_mmio_context_size", ctypes.c_size_t)
        if size() != ctypes.sizeof(_MmioContext):
            return None, "%s was built for another platform (its context is %d bytes, not %d)" % (
                native_file, size(), ctypes.sizeof(_MmioContext))
    except (OSError, AttributeError) as error:
        return None, "%s cannot be used: %s" % (native_file, error)
    _NATIVE[native_file] = library
    return library, ""


def _native_path(uc, library):
    """(a _Native, "") for the native path through `library`, or (None, why not)."""
    binding = _binding_library()
    if binding is None or not hasattr(uc, "_uch"):
        return None, "this Unicorn binding (%s) shows no library object to map through" % (
            getattr(_uc, "__version__", "of unknown version"))
    try:
        return _Native(library, binding), ""
    except AttributeError as error:
        return None, "the native file cannot be used: %s" % error


class _Binding(SessionEvents):
    """The engine's side of one attachment: the mapping, the engine's hooks
    and where trace lines go. The session (siminfo.session) does the rest.

    Nothing that the engine keeps leads here: the native path's callbacks
    get a ctypes context, the Python path's a number (_PYTHON_ROUTES), and
    the binding holds the engine only weakly. An Attachment dropped without
    close() is so collected, and its finalizer closes the binding, even when
    a hook of the engine refers to the Attachment and both are dropped.
    """

    def __init__(self, uc, cpu, page_size, sink, native, rules, note, made_at):
        self._engine = weakref.ref(uc)
        self.cpu = cpu
        self.page_size = page_size
        self.sink = sink
        self.native = native  # a _Native, or None for the Python path
        self.rules = rules  # a _Rules
        # The package's own line, which says the access path: sent before
        # the first trace line that reaches the sink (the module sends the
        # sink lines only while its debug output is on).
        self.note = note
        self.made_at = made_at  # "file:line" of the attach() call
        self.context = None  # the native path's context while mapped
        self.route = None  # the Python path's number while mapped
        self.mapped = None  # (base, size) while the region is mapped
        self.in_python_access = False  # inside an access of the Python path
        self.probing = False  # the Python path: asking whether a page is ours
        self.probed = False
        self.session = None
        self.desc = None
        self.buffer = (ctypes.c_uint8 * 8)()

    @property
    def uc(self):
        """The engine, or None once Python collected it (and Unicorn closed it)."""
        return self._engine()

    @property
    def in_engine(self):
        """Inside an access that Unicorn made, on either path."""
        return self.in_python_access or bool(self.context is not None and self.context.in_engine)

    def open(self, module):
        self.session = Session(module, self, reverse_bytes=self.cpu.reverse)
        self.desc = self.session.desc
        _OPEN.add(self)

    def close(self):
        """The mapping goes first, so that no access can reach the module
        once it is destroyed and unloaded; then the session."""
        if self.session is None or self.session.closed:
            return
        if self.session.in_callback:
            raise SiminfoError(
                "cannot close the siminfo attachment from inside a call of the module (its trace "
                "sink, or a callback of the host's): the module's code is still running there; "
                "close it once the call has returned, e.g. after emu_start"
            )
        _OPEN.discard(self)
        try:
            self.unmap()
        finally:
            self.desc = None
            self.session.close()

    def end_at_exit(self):
        """The interpreter exits: an engine may still run in a daemon thread,
        inside an access of the region. The extension is destroyed (its last
        trace line and its log file), which leaves reads answered; the
        mapping and the module stay, for the process's last moments."""
        _OPEN.discard(self)
        if self.session is not None and not self.session.closed:
            self.session.destroy_only()

    def name(self):
        return (
            "the siminfo attachment made at %s, which is not closed (an object that refers to "
            "it, such as a hook of its engine, keeps it open until it is closed: call its "
            "close())" % self.made_at
        )

    def on_trace(self, line):
        if self.note is not None:
            note, self.note = self.note, None
            self.sink(note)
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
        uc = self.uc
        if not self.in_engine or uc is None:
            return False
        try:
            uc.emu_stop()
        except _uc.UcError:
            pass
        if getattr(uc, "_hook_exception", False) is None:
            uc._hook_exception = error
            return True
        # An earlier one is raised by emu_start, or there is no such place.
        return getattr(uc, "_hook_exception", None) is not None

    def on_map_region(self, base, size):
        if self.mapped == (base, size):
            return None  # set up again: the mapping stands
        self.unmap()
        if size == 0:
            return None  # an empty region: nothing to route
        uc = self.uc
        if uc is None:
            return "cannot map %s: the Unicorn engine is closed" % _region_text(base, size)
        off_pages = (
            "cannot map %s into the Unicorn engine: its base and size must be multiples of "
            "the engine's page size (%#x); choose base= and size= options that are "
            "multiples of %#x" % (_region_text(base, size), self.page_size, self.page_size)
        )
        if not self.rules.on_pages(base, size, self.page_size):
            return off_pages
        reach = self.rules.reach(uc)
        if not self.rules.within_reach(base, size, reach):
            return (
                "cannot map %s where the CPU reaches it: this s390x CPU addresses with %d bits "
                "now (a fresh Unicorn engine starts with 24), so its loads wrap at %#x; place "
                "the region below that, e.g. base=0x100000, or switch the CPU to 64-bit "
                "addressing before attaching" % (_region_text(base, size), reach.bit_length() - 1,
                                                 reach)
            )
        try:
            if self.native is not None:
                self.map_native(uc, base, size)
            else:
                self.map_python(uc, base, size)
        except _uc.UcError as error:
            if error.errno == _uc.UC_ERR_ARG and self.rules.library is None:
                return off_pages  # Unicorn's own refusal of a region off whole pages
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

    def map_native(self, uc, base, size):
        # The context lives in the native file's memory, which is given back
        # only once the engine no longer routes to it (unmap): the
        # interpreter's exit frees none of it under a running engine.
        native = self.native
        address = native.context_new()
        if not address:
            raise MemoryError("no memory for the native path's context")
        context = _MmioContext.from_address(address)
        context.read_mem = ctypes.cast(self.desc.read_mem, ctypes.c_void_p).value
        context.write_mem = ctypes.cast(self.desc.write_mem, ctypes.c_void_p).value
        context.size = size
        context.reverse = 1 if self.cpu.reverse else 0
        status = native.mmio_map(uc._uch, base, size, native.read, address, native.write, address)
        if status != _uc.UC_ERR_OK:
            native.context_free(address)
            raise _uc.UcError(status)
        self.context = context

    def map_python(self, uc, base, size):
        route = next(_routes)
        uc.mmio_map(base, size, _python_read, route, _python_write, route)
        self.route = route
        _PYTHON_ROUTES[route] = self

    def routed_here(self, uc, address):
        """Whether the engine still routes the page at `address` to this
        binding's callbacks: a load of it, which the callbacks answer while
        probing without reaching the module. Only pages that the engine maps
        readable and writable, as mmio_map maps them, are loaded: a page the
        program mapped otherwise is no page of the region."""
        if self.context is not None:
            self.context.probing, self.context.probed = 1, 0
        self.probing, self.probed = True, False
        try:
            uc.mem_read(address, 1)
        except _uc.UcError:
            return False
        finally:
            self.probing = False
            if self.context is not None:
                self.context.probing = 0
        return bool(self.probed or (self.context is not None and self.context.probed))

    def unmap(self):
        """Takes the region's mapping away: every page of it that the engine
        still routes to this binding, and nothing else. A page that the
        program unmapped, and memory it mapped there since, are left as they
        are. Where the engine is gone, there is nothing to take away."""
        if not self.mapped:
            return
        base, size = self.mapped
        uc = self.uc
        done = True
        try:
            if uc is not None:
                done = self.unmap_own_pages(uc, base, size)
        finally:
            context, self.context = self.context, None
            route, self.route = self.route, None
            self.mapped = None
            if route is not None:
                _PYTHON_ROUTES.pop(route, None)
            if context is not None:
                if done and uc is not None:
                    self.native.context_free(ctypes.addressof(context))
                else:
                    # The engine may still call the context (a page could not
                    # be unmapped), or Unicorn is closing it now: it leads
                    # into the module no longer, and stays.
                    self.native.detach(ctypes.addressof(context))
                    _DETACHED.append(ctypes.addressof(context))

    def unmap_own_pages(self, uc, base, size):
        """Unmaps the runs of pages in [base, base + size) that are still
        the region's; False when one could not be unmapped."""
        readable = _uc.UC_PROT_READ | _uc.UC_PROT_WRITE
        mapped = [(begin, end) for begin, end, perms in uc.mem_regions() if perms == readable]
        runs = []
        for page in range(base, base + size, self.page_size):
            inside = any(begin <= page and page + self.page_size - 1 <= end
                         for begin, end in mapped)
            if inside and self.routed_here(uc, page):
                if runs and runs[-1][1] == page:
                    runs[-1][1] = page + self.page_size
                else:
                    runs.append([page, page + self.page_size])
        done = True
        for begin, end in runs:
            try:
                uc.mem_unmap(begin, end - begin)
            except _uc.UcError:
                done = False
        return done

    # Unicorn takes a load's value as a number whose least significant byte
    # is the first of what read_mem returns; reverse_bytes, from the CPU's
    # byte-order row, makes that number the one a RAM load would give.
    def on_read(self, offset, size):
        if self.probing:
            self.probed = True
            return 0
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
    def on_write(self, offset, size, value):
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


@atexit.register
def _at_exit():
    """At the interpreter's exit, each open attachment ends in the one way
    that is safe while its engine may still run in a daemon thread."""
    for binding in list(_OPEN):
        try:
            binding.end_at_exit()
        except Exception:  # pylint: disable=broad-except
            pass  # nothing is left to report to at exit


def _caller() -> str:
    """Where attach() was called from, outside this package: "file:line"."""
    here = os.path.dirname(os.path.abspath(__file__))
    for frame in reversed(traceback.extract_stack()):
        if os.path.dirname(os.path.abspath(frame.filename)) != here:
            return "%s:%d" % (frame.filename, frame.lineno)
    return "an unknown place"


class Attachment:
    """The extension bound to one Unicorn engine; made by attach().

    close() ends it: destroy, then the region's pages that the engine still
    routes to it are unmapped, then the module is unloaded. An attachment
    dropped without close() is closed when Python collects it, so that the
    module can be attached again; one that something still refers to (a
    hook of the engine, say) stays open, and attaching the module again
    names it. At the interpreter's exit an open attachment is only
    destroyed: the mapping and the module stay, as an engine may still be
    running in a daemon thread. close() raises what the module's last calls
    could not.

    Call close() from the thread that runs the engine, while emu_start is
    not running, or from a UC_HOOK_CODE hook (Unicorn lets a code hook
    unmap). Not from a UC_HOOK_MEM_READ or _WRITE hook on the region, nor
    from another thread during emu_start: Unicorn then runs on memory it
    freed (it crashes without siminfo too). Not from the trace sink either:
    that raises a SiminfoError, for the module's code is still running.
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
        library, why = _native_file(self.module.path)
        if native is False:
            found, why = None, "attach() was asked for the Python path (native=False)"
        elif library is not None:
            found, why = _native_path(uc, library)
        else:
            found = None
        if found is None and native:
            raise SiminfoError("cannot attach siminfo through the native path: " + why)
        self.access_path = "native" if found is not None else "python"
        self.access_path_reason = why
        sink = sink or _write_stderr
        note = (
            "siminfo.unicorn: target accesses take the native path (%s)\n" % NATIVE_FILE
            if found is not None
            else "siminfo.unicorn: target accesses take the Python path: %s\n" % why
        )
        binding = _Binding(uc, self.cpu, page_size, sink, found, _Rules(library), note, _caller())
        binding.open(self.module)
        self._binding = binding
        # The engine is held here, not by the binding: it stays open while
        # the attachment is used.
        self._uc = uc
        self._finalizer = weakref.finalize(self, binding.close)
        # At the interpreter's exit _at_exit ends it instead.
        self._finalizer.atexit = False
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
        """Ends the extension: destroy, unmap the region's pages that the
        engine still routes to it, unload the module. Calling it again does
        nothing. See the class's docstring for where it may be called."""
        self._binding.close()
        self._finalizer.detach()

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
