"""The module bound to one Python host: what every host needs before its
framework's own work (siminfo.unicorn is built on it).

A Session binds a loaded Module with a services record and callbacks of its
own, refusing a module file that another session of this process holds; it
runs create and setup and reports a refused or missing mapping one way,
destroys the extension once, and unloads the module. The host's part comes
through a SessionEvents object: the trace lines, and mapping the region.

    class Host(siminfo.session.SessionEvents):
        def on_trace(self, line): print(line, end="")
        def on_map_region(self, base, size): ...   # None, or why not

    session = siminfo.session.Session(siminfo.load(), Host())
    session.start(b"size=0x4000")
    session.desc.read_mem(offset, buffer, size)
    session.close()
"""

import itertools
import threading
from typing import Dict, Optional

from . import abi
from .errors import AlreadyAttachedError, ClosedError, CreateError, MapError
from .module import Module
from .trace import TraceFormatter

# host_handle values: one per session, so that a call from the module can be
# told apart from one meant for an earlier session.
_handles = itertools.count(1)
# Loader handle of each bound module -> its session. A module holds one
# extension instance per process, so it serves one host at a time.
_live: Dict[int, "Session"] = {}
# Held while a session looks up, binds and records its module, and while a
# closing one forgets it, so that two threads cannot both find a file free
# and bind it. Binding calls nothing back, so no callback runs under it.
_live_lock = threading.Lock()

# read_mem and write_mem take 32-bit offsets.
_LARGEST_REGION = 0xFFFFFFFF


class SessionEvents:
    """What the extension asks of its host. Neither call may call into the
    session or the module; an exception either raises is kept (see
    Session.keep_error) instead of crossing the module's C code."""

    def on_trace(self, line: str) -> None:
        """One trace line, formatted, ending in its newline."""
        raise NotImplementedError

    def on_map_region(self, base: int, size: int) -> Optional[str]:
        """setup asks to route target accesses to [base, base + size) to the
        extension (size is at most 0xFFFFFFFF: the session refuses larger
        regions). Returns None when the host did, else one line saying why
        not."""
        raise NotImplementedError

    def on_callback_error(self, error: BaseException) -> bool:
        """An exception that a callback raised. Returns True when the host
        takes it (e.g. raises it from its framework's run); otherwise the
        session's next call raises it."""
        del error
        return False

    def name(self) -> str:
        """How a message names this host to another that finds the module
        file in use."""
        return "another host in this process"


class Session:
    """A Module bound to one host (see the module's docstring).

    The session owns the module: closing it, or failing to bind it, unloads
    it.
    """

    def __init__(
        self,
        module: Module,
        events: SessionEvents,
        *,
        reverse_bytes: bool = False,
    ) -> None:
        self.module = module
        self.events = events
        self.formatter: Optional[TraceFormatter] = None  # made at the first trace line
        self.closed = True  # until the module is bound
        self.desc: Optional[abi.VornExtDesc] = None
        self.map_calls = 0
        self.map_refusal: Optional[str] = None
        self.callback_error: Optional[BaseException] = None
        # How many calls of the module into the host are running: while one
        # is, the module's code is on the stack, and it may not be closed.
        self.in_callback = 0
        # The services record and the two callbacks stay referenced here for
        # as long as the module is bound.
        self.services = abi.VornExtHost()
        self.services.reverse_bytes = 1 if reverse_bytes else 0
        self._message_fn = abi.MESSAGE_FN(self._on_message)
        self._map_region_fn = abi.MAP_REGION_FN(self._on_map_region)
        self.services.message = self._message_fn
        self.services.map_region = self._map_region_fn
        self.handle = next(_handles) & 0xFFFFFFFF
        try:
            with _live_lock:
                other = _live.get(module.handle)
                if other is not None:
                    raise AlreadyAttachedError(
                        "cannot attach '%s': it is already in use by %s, and a module holds "
                        "one extension instance per process (close the other attachment first, "
                        "or load a copy of the module file)" % (module.path, other.events.name())
                    )
                self.desc = module.bind(self.services, self.handle)
                _live[module.handle] = self
        except BaseException:
            module.unload()
            raise
        self.closed = False

    def start(self, args: Optional[bytes]) -> None:
        """create with the argument text, then setup; raises CreateError, or
        MapError when setup mapped no region or the host refused it, and
        ValueError for argument text that holds a NUL (the module would stop
        reading there)."""
        self.check_open()
        if args is not None and b"\0" in args:
            raise ValueError("the argument text holds a NUL character, which would cut it short")
        self.map_calls = 0
        self.map_refusal = None
        if self.desc.create(args) != 1:
            text = args.decode("utf-8", "replace") if args else ""
            raise CreateError(
                "siminfo could not build its region: create returned 0, out of memory for the "
                "size asked (argument text %r)" % text
            )
        self.desc.setup()
        self.raise_callback_error()
        if self.map_refusal is not None:
            raise MapError(self.map_refusal)
        if self.map_calls == 0:
            raise MapError("siminfo did not ask to map its region during setup")

    def reset(self) -> bool:
        """The extension's reset; True when it succeeded."""
        self.check_open()
        result = self.desc.reset() != 0
        self.raise_callback_error()
        return result

    def check_open(self) -> None:
        if self.closed:
            raise ClosedError("this siminfo attachment is closed; attach again to use the module")

    def close(self) -> None:
        """destroy, once; then the module is unbound and unloaded. Raises
        what the module's last calls could not."""
        if self.closed:
            return
        self.closed = True
        try:
            self.desc.destroy()
        finally:
            with _live_lock:
                # Only now is the file free: a session started meanwhile was
                # refused, and cannot have taken the entry.
                del _live[self.module.handle]
            self.desc = None
            self.module.unload()
        self.raise_callback_error()

    def destroy_only(self) -> None:
        """destroy, once, and nothing more: the module stays bound and
        loaded, for a process that ends while an engine may still call it
        (reads are answered after destroy). The session is closed."""
        if self.closed:
            return
        self.closed = True
        self.desc.destroy()

    def keep_error(self, error: BaseException) -> None:
        """An exception raised in a callback cannot cross the C code that
        called it: the host may take it, else the first one is kept for the
        session's next call to raise."""
        if self.events.on_callback_error(error):
            return
        if self.callback_error is None:
            self.callback_error = error

    def raise_callback_error(self) -> None:
        error, self.callback_error = self.callback_error, None
        if error is not None:
            raise error

    def _on_message(self, handle, level, format_address, va_list):
        del handle, level  # the level is always abi.MESSAGE_LEVEL
        self.in_callback += 1
        try:
            if self.formatter is None:
                # Made here, not when binding: a session that never traces
                # works where this package cannot walk a va_list.
                self.formatter = TraceFormatter()
            self.events.on_trace(self.formatter.format(format_address, va_list))
        except BaseException as error:  # pylint: disable=broad-except
            self.keep_error(error)
        finally:
            self.in_callback -= 1
        return 0

    def _on_map_region(self, handle, base, size, flags, reserved):
        del handle, flags, reserved
        self.map_calls += 1
        if size > _LARGEST_REGION:
            self.map_refusal = (
                "cannot map the siminfo region (%#x bytes at %#x): 32-bit access offsets do not "
                "reach past %#x bytes" % (size, base, _LARGEST_REGION)
            )
            return -1
        self.in_callback += 1
        try:
            refusal = self.events.on_map_region(base, size)
        except BaseException as error:  # pylint: disable=broad-except
            self.keep_error(error)
            refusal = "the host's mapping of the region failed: %s" % error
        finally:
            self.in_callback -= 1
        if refusal is not None:
            self.map_refusal = refusal
            return -1
        return 0
