"""Which Unicorn CPUs siminfo serves, and the reverse_bytes flag of each.

Unicorn 2 hands a memory-mapped I/O callback the value of a load as the
target's build of QEMU sees it, which depends on the architecture and not
simply on the CPU's byte order: the targets built big-endian (MIPS BE,
PowerPC, SPARC, M68K, s390x) need the region's bytes reversed, while ARM and
AArch64 are built little-endian and need them in memory order in every byte
order, like the little-endian CPUs. The load's value is always assembled
least significant byte first from what read_mem returns.

The table is read from byte_order.json, beside this file: the one table,
from which the C++ adapter in hosts/unicorn is generated too, and whose
every row the adapter's tests check against loads of the same bytes from
RAM. Its names are Unicorn's; the numbers come from Unicorn's own binding
(unicorn.unicorn_const). A mode that is not here exactly is refused, never
guessed.
"""

import json
import os
from typing import NamedTuple

from unicorn import unicorn_const as _uc

from .errors import UnsupportedCpuError

DATA_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "byte_order.json")
"""The byte-order table's data file, shipped inside the package."""


class Row(NamedTuple):
    """One served CPU: its name, Unicorn's architecture and exact mode, and
    whether the extension is told to reverse the region's bytes."""

    name: str
    arch: int
    mode: int
    reverse: bool


def _constant(prefix, name):
    try:
        return getattr(_uc, prefix + name)
    except AttributeError:
        raise ImportError(
            "the byte-order table %s names %s%s, which this Unicorn binding does not have "
            "(siminfo needs Unicorn 2)" % (DATA_FILE, prefix, name)
        ) from None


def _mode(flags):
    mode = 0
    for flag in flags:
        mode |= _constant("UC_MODE_", flag)
    return mode


def _load():
    with open(DATA_FILE, encoding="utf-8") as file:
        data = json.load(file)
    table = tuple(
        Row(
            row["name"],
            _constant("UC_ARCH_", row["arch"]),
            _mode(row["mode"]),
            bool(row["reverse_bytes"]),
        )
        for row in data["rows"]
    )
    names = {}
    plain = {}
    bits = {}
    for arch in data["architectures"]:
        number = _constant("UC_ARCH_", arch["name"])
        names[number] = arch["name"]
        plain[number] = arch.get("plain", "LITTLE_ENDIAN")
        bits[number] = tuple((_constant("UC_MODE_", flag), flag) for flag in arch["modes"])
    return table, names, plain, bits


TABLE, _ARCH_NAMES, _PLAIN_MODE, _MODE_BITS = _load()


def describe(arch: int, mode: int) -> str:
    """Names a Unicorn architecture and mode in words, e.g.
    "arch MIPS, mode 0x40000004 (MIPS32|BIG_ENDIAN)"."""
    arch_text = _ARCH_NAMES.get(arch)
    text = "arch %s" % arch_text if arch_text else "arch %d (unknown)" % arch
    words = []
    rest = mode & 0xFFFFFFFF
    for bit, name in _MODE_BITS.get(arch, ()):
        if rest & bit:
            words.append(name)
            rest &= ~bit
    if rest & _uc.UC_MODE_BIG_ENDIAN:
        words.append("BIG_ENDIAN")
        rest &= ~_uc.UC_MODE_BIG_ENDIAN
    if rest:
        words.append("%#x" % rest)
    if not words:
        words.append(_PLAIN_MODE.get(arch, "LITTLE_ENDIAN"))
    return "%s, mode %#x (%s)" % (text, mode & 0xFFFFFFFF, "|".join(words))


def lookup(arch: int, mode: int) -> Row:
    """The row for a Unicorn architecture and the exact mode its engine was
    opened with; UnsupportedCpuError, naming them, when there is none."""
    for row in TABLE:
        if row.arch == arch and row.mode == mode:
            return row
    raise UnsupportedCpuError(
        "cannot attach siminfo: no byte order is known for this Unicorn CPU (%s), so its "
        "loads from the region could come out byte-swapped; open the engine in one of the "
        "modes siminfo serves (%s)" % (describe(arch, mode), ", ".join(row.name for row in TABLE)),
        arch,
        mode,
    )
