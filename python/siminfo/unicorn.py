"""Mapping the siminfo region into a Unicorn engine (Unicorn 2's Python binding).

    import unicorn
    import siminfo.unicorn

    uc = unicorn.Uc(unicorn.UC_ARCH_X86, unicorn.UC_MODE_64)
    ext = siminfo.unicorn.attach(uc, "path/to/vorn_ext_siminfo.so", args="size=0x4000,debug",
                                 sink=lambda line: print(line, end=""))
    uc.emu_start(entry, until)   # target loads at 0xF0000000 see the region
    ext.reset()                  # when the target is reset
    ext.close()                  # before the engine goes away

attach() loads and checks the module, binds it, builds the region from
`args` and maps it with uc.mmio_map, so that every target load in the region
is answered by the extension and every store goes to it (and changes
nothing). Every failure raises a siminfo.errors.SiminfoError that says what
failed.
"""

import ctypes
import itertools
import sys

import unicorn as _uc

from . import abi
from .byteorder import describe, lookup
from .errors import AlreadyAttachedError, ClosedError, CreateError, MapError, SiminfoError
from .module import Module
from .trace import DEFAULT_CAPACITY, TraceFormatter

# host_handle values: one per attachment, so that a call from the module can
# be told apart from one meant for an earlier attachment.
_handles = itertools.count(1)
# Loader handle of each attached module -> its Attachment. A module holds
# one extension instance per process, so it serves one engine at a time.
_live = {}


def _region_text(base, size):
    return "the siminfo region (%#x bytes at %#x)" % (size, base)


def _write_stderr(line):
    sys.stderr.write(line)


class Attachment:
    """The extension bound to one Unicorn engine; made by attach()."""

    def __init__(self, uc, module_path, args, sink, trace_capacity):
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

        self._uc = uc
        self._sink = sink if sink is not None else _write_stderr
        self._closed = True  # until the module is bound
        self._mapped = None  # (base, size) while the region is mapped
        self._map_calls = 0
        self._map_error = None
        self._callback_error = None
        self._in_engine = False  # inside an access that Unicorn made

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
        self._formatter = TraceFormatter(trace_capacity)

        self.module = Module(module_path)
        try:
            other = _live.get(self.module.handle)
            if other is not None:
                raise AlreadyAttachedError(
                    "cannot attach '%s': it is already attached to another Unicorn engine, and a "
                    "module holds one extension instance per process (close the other "
                    "attachment first, or load a copy of the module file)" % module_path
                )
            # The services record and the two callbacks stay referenced
            # here for as long as the module is bound.
            self._services = abi.VornExtHost()
            self._services.reverse_bytes = 1 if self.cpu.reverse else 0
            self._message_fn = abi.MESSAGE_FN(self._on_message)
            self._map_region_fn = abi.MAP_REGION_FN(self._on_map_region)
            self._services.message = self._message_fn
            self._services.map_region = self._map_region_fn
            self.handle = next(_handles) & 0xFFFFFFFF
            self._desc = self.module.bind(self._services, self.handle)
            self._buffer = (ctypes.c_uint8 * 8)()
            _live[self.module.handle] = self
            self._closed = False
        except BaseException:
            self.module.unload()
            raise

        try:
            self._start(encoded)
        except BaseException:
            try:
                self.close()
            except Exception:  # pylint: disable=broad-except
                pass  # the first failure is the one to report
            raise

    # -- what a host calls ------------------------------------------------

    @property
    def base(self):
        """Where the region is mapped, or None when nothing is mapped."""
        return self._mapped[0] if self._mapped else None

    @property
    def size(self):
        """The mapped region's size in bytes (0 when nothing is mapped)."""
        return self._mapped[1] if self._mapped else 0

    @property
    def reverse_bytes(self):
        """The flag this CPU's byte-order row gives the extension."""
        return bool(self._services.reverse_bytes)

    def reset(self):
        """A target reset: tells the extension (which traces it); True."""
        self._check_open()
        result = self._desc.reset() != 0
        self._raise_callback_error()
        return result

    def read(self, offset, size):
        """`size` bytes of the region from `offset`, in memory order, read
        through the extension as a target does (so traced with debug on)."""
        self._check_open()
        if offset < 0 or size < 0 or offset + size > 0xFFFFFFFF + 1:
            raise ValueError("offset %d and size %d do not lie in 32-bit offsets" % (offset, size))
        buffer = (ctypes.c_uint8 * max(size, 1))()
        self._desc.read_mem(offset, buffer, size)
        self._raise_callback_error()
        data = bytes(buffer[:size])
        return data[::-1] if self._services.reverse_bytes else data

    def close(self):
        """Ends the extension: destroy, unmap the region, unload the module.
        Call it before the engine is closed; calling it again does nothing."""
        if self._closed:
            return
        self._closed = True
        try:
            self._desc.destroy()
        finally:
            self._unmap()
            del _live[self.module.handle]
            self._desc = None
            self.module.unload()
        self._raise_callback_error()

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()

    # -- the binding ------------------------------------------------------

    def _start(self, encoded_args):
        if self._desc.create(encoded_args) != 1:
            text = encoded_args.decode("utf-8", "replace") if encoded_args else ""
            raise CreateError(
                "siminfo could not build its region: create returned 0, out of memory for the "
                "size asked (argument text %r)" % text
            )
        self._desc.setup()
        self._raise_callback_error()
        if self._map_error is not None:
            raise MapError(self._map_error)
        if self._map_calls == 0:
            raise MapError("siminfo did not ask to map its region during setup")

    def _check_open(self):
        if self._closed:
            raise ClosedError("this siminfo attachment is closed; attach again to use the module")

    def _raise_callback_error(self):
        error, self._callback_error = self._callback_error, None
        if error is not None:
            raise error

    def _keep_error(self, error):
        """An exception raised in a callback cannot cross the C code that
        called it. During a target access it stops the engine and is raised
        by emu_start, as Unicorn's binding does with exceptions raised in
        hooks (it keeps them in _hook_exception); otherwise, or with a
        binding that has no such place, the attachment's call that made the
        module trace raises it. The first one counts."""
        if self._in_engine:
            try:
                self._uc.emu_stop()
            except _uc.UcError:
                pass
            if getattr(self._uc, "_hook_exception", False) is None:
                self._uc._hook_exception = error
                return
            if getattr(self._uc, "_hook_exception", None) is not None:
                return  # an earlier one is raised
        if self._callback_error is None:
            self._callback_error = error

    def _on_message(self, handle, level, format_address, va_list):
        del handle, level  # the level is always abi.MESSAGE_LEVEL
        try:
            self._sink(self._formatter.format(format_address, va_list))
        except BaseException as error:  # pylint: disable=broad-except
            self._keep_error(error)
        return 0

    def _on_map_region(self, handle, base, size, flags, reserved):
        del handle, flags, reserved
        try:
            self._map(base, size)
        except BaseException as error:  # pylint: disable=broad-except
            self._keep_error(error)
        return 0 if self._map_error is None else -1

    def _map(self, base, size):
        self._map_calls += 1
        if self._mapped == (base, size):
            return  # set up again: the mapping stands
        self._unmap()
        if size == 0:
            return  # an empty region: nothing to route
        if base % self.page_size or size % self.page_size:
            self._map_error = (
                "cannot map %s into the Unicorn engine: its base and size must be multiples of "
                "the engine's page size (%#x); choose base= and size= options that are"
                % (_region_text(base, size), self.page_size)
            )
            return
        try:
            self._uc.mmio_map(base, size, self._on_read, None, self._on_write, None)
        except _uc.UcError as error:
            hint = (
                " (it overlaps memory the engine already has; move it with the base= option)"
                if error.errno == _uc.UC_ERR_MAP
                else ""
            )
            self._map_error = "cannot map %s into the Unicorn engine (%s): %s%s" % (
                _region_text(base, size),
                describe(self.cpu.arch, self.cpu.mode),
                error,
                hint,
            )
            return
        self._mapped = (base, size)

    def _unmap(self):
        if self._mapped:
            base, size = self._mapped
            self._mapped = None
            self._uc.mem_unmap(base, size)

    # Unicorn takes a load's value as a number whose least significant byte
    # is the first of what read_mem returns; reverse_bytes, from the CPU's
    # byte-order row, makes that number the one a RAM load would give.
    def _on_read(self, uc, offset, size, user_data):
        del uc, user_data
        self._in_engine = True
        try:
            if size > 8 or not self._mapped or offset + size > self._mapped[1]:
                return 0  # Unicorn keeps loads inside the mapping and narrower
            self._desc.read_mem(offset, self._buffer, size)
            return int.from_bytes(bytes(self._buffer[:size]), "little")
        except BaseException as error:  # pylint: disable=broad-except
            self._keep_error(error)
            return 0
        finally:
            self._in_engine = False

    # The store's bytes in memory order: the value least significant byte
    # first, reversed when the row sets reverse_bytes (the rule of _on_read).
    def _on_write(self, uc, offset, size, value, user_data):
        del uc, user_data
        self._in_engine = True
        try:
            if size > 8 or not self._mapped or offset + size > self._mapped[1]:
                return
            data = (value & ((1 << (8 * size)) - 1)).to_bytes(size, "little")
            if self._services.reverse_bytes:
                data = data[::-1]
            self._desc.write_mem(offset, (ctypes.c_uint8 * size).from_buffer_copy(data), size)
        except BaseException as error:  # pylint: disable=broad-except
            self._keep_error(error)
        finally:
            self._in_engine = False


def attach(uc, module_path, args=None, sink=None, *, trace_capacity=DEFAULT_CAPACITY):
    """Attaches the siminfo module at `module_path` to the engine `uc`.

    `args` is the extension's argument text (str or bytes; None for none).
    `sink` receives each trace line as a str (ending in a newline) once the
    argument text switches debug on; None writes them to sys.stderr. Returns
    an Attachment; raises a SiminfoError saying what failed.

    `trace_capacity` sets the size of the first buffer trace lines are
    formatted into (longer lines are formatted again).
    """
    return Attachment(uc, module_path, args, sink, trace_capacity)
