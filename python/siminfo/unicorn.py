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
`args` and maps it with uc.mmio_map, so that every target load in the region
is answered by the extension and every store goes to it (and changes
nothing). Every failure raises a siminfo.errors.SiminfoError that says what
failed.
"""

import ctypes
import itertools
import sys
import weakref
from typing import Callable, Dict, Optional, Union

import unicorn as _uc

from . import abi
from .byteorder import Row, describe, lookup
from .errors import AlreadyAttachedError, ClosedError, CreateError, MapError, SiminfoError
from .module import Module, PathLike
from .trace import DEFAULT_CAPACITY, TraceFormatter

# host_handle values: one per attachment, so that a call from the module can
# be told apart from one meant for an earlier attachment.
_handles = itertools.count(1)
# Loader handle of each attached module -> its binding. A module holds one
# extension instance per process, so it serves one engine at a time.
_live: Dict[int, "_Binding"] = {}


def _region_text(base: int, size: int) -> str:
    return "the siminfo region (%#x bytes at %#x)" % (size, base)


def _write_stderr(line: str) -> None:
    sys.stderr.write(line)


class _Binding:
    """The module bound to one engine: the services record and callbacks it
    was bound with, the mapping, and what the callbacks could not raise.

    The engine's hooks and the module's callbacks reach this object, never
    the Attachment that owns it, so that an Attachment dropped without
    close() is collected and its finalizer can close the binding.
    """

    def __init__(self, uc, module, cpu, page_size, sink, trace_capacity):
        self.uc = uc
        self.module = module
        self.cpu = cpu
        self.page_size = page_size
        self.sink = sink
        self.trace_capacity = trace_capacity
        self.formatter = None  # made at the first trace line
        self.closed = True  # until the module is bound
        self.mapped = None  # (base, size) while the region is mapped
        self.map_calls = 0
        self.map_error = None
        self.callback_error = None
        self.in_engine = False  # inside an access that Unicorn made
        self.desc = None

    def bind(self):
        other = _live.get(self.module.handle)
        if other is not None:
            raise AlreadyAttachedError(
                "cannot attach '%s': it is already attached to another Unicorn engine, and a "
                "module holds one extension instance per process (close the other "
                "attachment first, or load a copy of the module file)" % self.module.path
            )
        # The services record and the two callbacks stay referenced here for
        # as long as the module is bound.
        self.services = abi.VornExtHost()
        self.services.reverse_bytes = 1 if self.cpu.reverse else 0
        self.message_fn = abi.MESSAGE_FN(self.on_message)
        self.map_region_fn = abi.MAP_REGION_FN(self.on_map_region)
        self.services.message = self.message_fn
        self.services.map_region = self.map_region_fn
        self.handle = next(_handles) & 0xFFFFFFFF
        self.desc = self.module.bind(self.services, self.handle)
        self.buffer = (ctypes.c_uint8 * 8)()
        _live[self.module.handle] = self
        self.closed = False

    def start(self, encoded_args):
        if self.desc.create(encoded_args) != 1:
            text = encoded_args.decode("utf-8", "replace") if encoded_args else ""
            raise CreateError(
                "siminfo could not build its region: create returned 0, out of memory for the "
                "size asked (argument text %r)" % text
            )
        self.desc.setup()
        self.raise_callback_error()
        if self.map_error is not None:
            raise MapError(self.map_error)
        if self.map_calls == 0:
            raise MapError("siminfo did not ask to map its region during setup")

    def check_open(self):
        if self.closed:
            raise ClosedError("this siminfo attachment is closed; attach again to use the module")

    def close(self):
        if self.closed:
            return
        self.closed = True
        try:
            self.desc.destroy()
        finally:
            self.unmap()
            del _live[self.module.handle]
            self.desc = None
            self.module.unload()
        self.raise_callback_error()

    def raise_callback_error(self):
        error, self.callback_error = self.callback_error, None
        if error is not None:
            raise error

    def keep_error(self, error):
        """An exception raised in a callback cannot cross the C code that
        called it. During a target access it stops the engine and is raised
        by emu_start, as Unicorn's binding does with exceptions raised in
        hooks (it keeps them in _hook_exception); otherwise, or with a
        binding that has no such place, the attachment's call that made the
        module trace raises it. The first one counts."""
        if self.in_engine:
            try:
                self.uc.emu_stop()
            except _uc.UcError:
                pass
            if getattr(self.uc, "_hook_exception", False) is None:
                self.uc._hook_exception = error
                return
            if getattr(self.uc, "_hook_exception", None) is not None:
                return  # an earlier one is raised
        if self.callback_error is None:
            self.callback_error = error

    def on_message(self, handle, level, format_address, va_list):
        del handle, level  # the level is always abi.MESSAGE_LEVEL
        try:
            if self.formatter is None:
                # Made here, not at attach: an attachment that never traces
                # works where this package cannot walk a va_list.
                self.formatter = TraceFormatter(self.trace_capacity)
            self.sink(self.formatter.format(format_address, va_list))
        except BaseException as error:  # pylint: disable=broad-except
            self.keep_error(error)
        return 0

    def on_map_region(self, handle, base, size, flags, reserved):
        del handle, flags, reserved
        try:
            self.map(base, size)
        except BaseException as error:  # pylint: disable=broad-except
            self.keep_error(error)
        return 0 if self.map_error is None else -1

    def map(self, base, size):
        self.map_calls += 1
        if self.mapped == (base, size):
            return  # set up again: the mapping stands
        self.unmap()
        if size == 0:
            return  # an empty region: nothing to route
        if base % self.page_size or size % self.page_size:
            self.map_error = (
                "cannot map %s into the Unicorn engine: its base and size must be multiples of "
                "the engine's page size (%#x); choose base= and size= options that are "
                "multiples of %#x" % (_region_text(base, size), self.page_size, self.page_size)
            )
            return
        try:
            self.uc.mmio_map(base, size, self.on_read, None, self.on_write, None)
        except _uc.UcError as error:
            hint = (
                " (it overlaps memory the engine already has; move it with the base= option)"
                if error.errno == _uc.UC_ERR_MAP
                else ""
            )
            self.map_error = "cannot map %s into the Unicorn engine (%s): %s%s" % (
                _region_text(base, size),
                describe(self.cpu.arch, self.cpu.mode),
                error,
                hint,
            )
            return
        self.mapped = (base, size)

    def unmap(self):
        if self.mapped:
            base, size = self.mapped
            self.mapped = None
            self.uc.mem_unmap(base, size)

    # Unicorn takes a load's value as a number whose least significant byte
    # is the first of what read_mem returns; reverse_bytes, from the CPU's
    # byte-order row, makes that number the one a RAM load would give.
    def on_read(self, uc, offset, size, user_data):
        del uc, user_data
        self.in_engine = True
        try:
            if size > 8 or not self.mapped or offset + size > self.mapped[1]:
                return 0  # Unicorn keeps loads inside the mapping and narrower
            self.desc.read_mem(offset, self.buffer, size)
            return int.from_bytes(bytes(self.buffer[:size]), "little")
        except BaseException as error:  # pylint: disable=broad-except
            self.keep_error(error)
            return 0
        finally:
            self.in_engine = False

    # The store's bytes in memory order: the value least significant byte
    # first, reversed when the row sets reverse_bytes (the rule of on_read).
    def on_write(self, uc, offset, size, value, user_data):
        del uc, user_data
        self.in_engine = True
        try:
            if size > 8 or not self.mapped or offset + size > self.mapped[1]:
                return
            data = (value & ((1 << (8 * size)) - 1)).to_bytes(size, "little")
            if self.services.reverse_bytes:
                data = data[::-1]
            self.desc.write_mem(offset, (ctypes.c_uint8 * size).from_buffer_copy(data), size)
        except BaseException as error:  # pylint: disable=broad-except
            self.keep_error(error)
        finally:
            self.in_engine = False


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

    def __init__(
        self,
        uc: "_uc.Uc",
        module_path: Optional[PathLike],
        args: Optional[Union[str, bytes]],
        sink: Optional[Callable[[str], object]],
        trace_capacity: int,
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
        if trace_capacity < 1:
            raise ValueError("the trace buffer needs at least 1 byte, not %d" % trace_capacity)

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
        binding = _Binding(
            uc, self.module, self.cpu, page_size, sink or _write_stderr, trace_capacity
        )
        try:
            binding.bind()
        except BaseException:
            self.module.unload()
            raise
        self._binding = binding
        self._finalizer = weakref.finalize(self, binding.close)
        try:
            binding.start(encoded)
        except BaseException:
            try:
                self.close()
            except Exception:  # pylint: disable=broad-except
                pass  # the first failure is the one to report
            raise

    @property
    def handle(self) -> int:
        """The host_handle the module was bound with."""
        return self._binding.handle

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
        return bool(self._binding.services.reverse_bytes)

    @property
    def closed(self) -> bool:
        """Whether close() has ended the attachment."""
        return self._binding.closed

    def reset(self) -> bool:
        """A target reset: tells the extension (which traces it); True."""
        binding = self._binding
        binding.check_open()
        result = binding.desc.reset() != 0
        binding.raise_callback_error()
        return result

    def read(self, offset: int, size: int) -> bytes:
        """`size` bytes of the region from `offset`, in memory order, read
        through the extension as a target does (so traced with debug on)."""
        binding = self._binding
        binding.check_open()
        if offset < 0 or size < 0 or offset + size > 0xFFFFFFFF + 1:
            raise ValueError("offset %d and size %d do not lie in 32-bit offsets" % (offset, size))
        buffer = (ctypes.c_uint8 * max(size, 1))()
        binding.desc.read_mem(offset, buffer, size)
        binding.raise_callback_error()
        data = bytes(buffer[:size])
        return data[::-1] if binding.services.reverse_bytes else data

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
    *,
    trace_capacity: int = DEFAULT_CAPACITY,
) -> Attachment:
    """Attaches the siminfo module at `module_path` to the engine `uc`.

    With no `module_path`, the module is the one siminfo.find_module()
    finds: $SIMINFO_MODULE, else the one that came with this package, else
    an installed one. `args` is the extension's argument text (str or bytes;
    None for none). `sink` receives each trace line as a str (ending in a
    newline) once the argument text switches debug on; None writes them to
    sys.stderr. Returns an Attachment; raises a SiminfoError saying what
    failed.

    `trace_capacity` sets the size of the first buffer trace lines are
    formatted into (longer lines are formatted again).
    """
    return Attachment(uc, module_path, args, sink, trace_capacity)
