"""Formatting the extension's trace lines from a format and a va_list.

The module calls the host's message function with a printf-style format and
a va_list. ctypes cannot walk a va_list, so the C library's vsnprintf does
the formatting, with the va_list handed on as the opaque value it is. That
value's shape is the platform's calling convention:

* x86-64 (System V, Linux): va_list is an array of one 24-byte record, so as
  an argument it is a pointer to the caller's record. vsnprintf advances the
  record it is given as it reads the arguments.
* AArch64 (Linux): va_list is a 32-byte record passed by value; being larger
  than 16 bytes it travels as a pointer to a copy that the caller made.
  vsnprintf again works on the record that pointer reaches.
* 32-bit x86 (Linux and Windows) and 64-bit Windows: va_list is a plain
  pointer to the arguments, passed by value; vsnprintf moves its own copy.

In each case the callback's va_list parameter is declared as c_void_p and
passed on as c_void_p. Where the va_list is a record, the formatter never
hands the caller's record to vsnprintf: it copies the record first (which is
what va_copy does on those platforms) and formats from the copy. So the
caller's arguments stay unread, and when the text did not fit, the length
that vsnprintf returned is a size that can be trusted: the formatter copies
the record again and formats once more into a buffer of exactly that size.
The module's lines are short (under 80 bytes), so with the first buffer of
256 bytes a line takes one call of vsnprintf.
"""

import ctypes
import platform
import sys
from typing import Optional

from .errors import UnsupportedPlatformError

# The first buffer's size; lines that do not fit are formatted again.
DEFAULT_CAPACITY = 256


def _va_list_record_size() -> Optional[int]:
    """Bytes of the record a va_list argument points to, 0 when the va_list
    is itself the pointer to the arguments; None for an unknown platform."""
    pointer_size = ctypes.sizeof(ctypes.c_void_p)
    machine = platform.machine().lower()
    if sys.platform == "win32":
        return 0
    if not sys.platform.startswith("linux"):
        return None
    if machine in ("x86_64", "amd64", "i386", "i486", "i586", "i686"):
        # A 32-bit Python on a 64-bit kernel reports x86_64 too.
        return 24 if pointer_size == 8 else 0
    if machine in ("aarch64", "arm64") and pointer_size == 8:
        return 32
    return None


def _platform_text() -> str:
    bits = 8 * ctypes.sizeof(ctypes.c_void_p)
    return "%s on %s (%d-bit)" % (sys.platform, platform.machine() or "an unknown machine", bits)


class TraceFormatter:
    """Turns one (format, va_list) pair from the module into a str.

    Use it only during the message call that received the va_list: the
    arguments live no longer than that call.
    """

    def __init__(self, capacity: int = DEFAULT_CAPACITY) -> None:
        record_size = _va_list_record_size()
        if record_size is None:
            raise UnsupportedPlatformError(
                "cannot format siminfo's trace lines on %s: this package knows how a va_list is "
                "passed only on Linux x86-64, Linux AArch64, 32-bit x86 and Windows; use it on "
                "one of those" % _platform_text()
            )
        if capacity < 1:
            raise ValueError("the trace buffer needs at least 1 byte, not %d" % capacity)
        self._record_size = record_size
        self._record = (ctypes.c_uint8 * record_size)() if record_size else None
        self._buffer = ctypes.create_string_buffer(capacity)
        if sys.platform == "win32":
            crt = ctypes.cdll.msvcrt
            # _vsnprintf returns -1 when the text does not fit; _vscprintf
            # tells the length. The va_list is a pointer there, read by
            # value, so it can be given to both.
            self._count = crt._vscprintf
            self._count.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
            self._count.restype = ctypes.c_int
            self._vsnprintf = crt._vsnprintf
        else:
            self._count = None
            self._vsnprintf = ctypes.CDLL(None).vsnprintf
        # The format and the va_list are addresses handed over unchanged.
        self._vsnprintf.argtypes = [
            ctypes.c_char_p,
            ctypes.c_size_t,
            ctypes.c_void_p,
            ctypes.c_void_p,
        ]
        self._vsnprintf.restype = ctypes.c_int

    def _arguments(self, va_list: int) -> int:
        """The va_list to hand to vsnprintf: a fresh copy of the caller's
        record, or the caller's pointer itself."""
        if not self._record_size:
            return va_list
        ctypes.memmove(self._record, va_list, self._record_size)
        return ctypes.addressof(self._record)

    def format(self, format_address: int, va_list: int) -> str:
        """The text that printf would make of the format at `format_address`
        (a C string) with the arguments of `va_list`."""
        if self._count is not None:
            length = self._count(format_address, va_list)
            if length < 0:
                return ""
            if length >= len(self._buffer):
                self._buffer = ctypes.create_string_buffer(length + 1)
            self._vsnprintf(self._buffer, length + 1, format_address, va_list)
            return self._decode(length)

        length = self._vsnprintf(
            self._buffer, len(self._buffer), format_address, self._arguments(va_list)
        )
        if length < 0:
            return ""  # an encoding error; the module's formats have none
        if length >= len(self._buffer):
            self._buffer = ctypes.create_string_buffer(length + 1)
            self._vsnprintf(self._buffer, length + 1, format_address, self._arguments(va_list))
        return self._decode(length)

    def _decode(self, length: int) -> str:
        return self._buffer.raw[:length].decode("utf-8", errors="backslashreplace")
