"""Which Unicorn CPUs siminfo serves, and the reverse_bytes flag of each.

Unicorn 2 hands a memory-mapped I/O callback the value of a load as the
target's build of QEMU sees it, which depends on the architecture and not
simply on the CPU's byte order: the targets built big-endian (MIPS BE,
PowerPC, SPARC, M68K, s390x) need the region's bytes reversed, while ARM and
AArch64 are built little-endian and need them in memory order in every byte
order, like the little-endian CPUs. The load's value is always assembled
least significant byte first from what read_mem returns.

This is the table of the C++ adapter in hosts/unicorn, row for row (same
names, same order): the package's tests compare it with the rows that
adapter's siminfo-unicorn-table program prints, and the adapter's tests
check every row against loads of the same bytes from RAM. A mode that is not
here exactly is refused, never guessed.
"""

import collections

from .errors import UnsupportedCpuError

# The Unicorn constants the table uses, as Unicorn 2 numbers them (the same
# numbers as unicorn.unicorn_const; kept here so that the table can be read
# and checked without Unicorn installed).
UC_ARCH_ARM = 1
UC_ARCH_ARM64 = 2
UC_ARCH_MIPS = 3
UC_ARCH_X86 = 4
UC_ARCH_PPC = 5
UC_ARCH_SPARC = 6
UC_ARCH_M68K = 7
UC_ARCH_RISCV = 8
UC_ARCH_S390X = 9
UC_ARCH_TRICORE = 10

UC_MODE_LITTLE_ENDIAN = 0
UC_MODE_BIG_ENDIAN = 1 << 30
UC_MODE_ARM = 0
UC_MODE_THUMB = 1 << 4
UC_MODE_MCLASS = 1 << 5
UC_MODE_ARMBE8 = 1 << 10
UC_MODE_32 = 1 << 2
UC_MODE_64 = 1 << 3
UC_MODE_MIPS32 = 1 << 2
UC_MODE_PPC32 = 1 << 2
UC_MODE_SPARC32 = 1 << 2
UC_MODE_SPARC64 = 1 << 3
UC_MODE_RISCV32 = 1 << 2
UC_MODE_RISCV64 = 1 << 3

Row = collections.namedtuple("Row", "name arch mode reverse")

TABLE = (
    Row("x86_32", UC_ARCH_X86, UC_MODE_32, False),
    Row("x86_64", UC_ARCH_X86, UC_MODE_64, False),
    Row("arm", UC_ARCH_ARM, UC_MODE_ARM, False),
    Row("arm_thumb", UC_ARCH_ARM, UC_MODE_THUMB, False),
    Row("arm_be32", UC_ARCH_ARM, UC_MODE_ARM | UC_MODE_BIG_ENDIAN, False),
    Row("arm_be32_thumb", UC_ARCH_ARM, UC_MODE_THUMB | UC_MODE_BIG_ENDIAN, False),
    Row("arm_be8", UC_ARCH_ARM, UC_MODE_ARMBE8, False),
    Row("arm_be8_thumb", UC_ARCH_ARM, UC_MODE_ARMBE8 | UC_MODE_THUMB, False),
    Row("arm_mclass", UC_ARCH_ARM, UC_MODE_THUMB | UC_MODE_MCLASS, False),
    Row("aarch64", UC_ARCH_ARM64, UC_MODE_ARM, False),
    Row("aarch64_be", UC_ARCH_ARM64, UC_MODE_BIG_ENDIAN, False),
    Row("mips32", UC_ARCH_MIPS, UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN, False),
    Row("mips32_be", UC_ARCH_MIPS, UC_MODE_MIPS32 | UC_MODE_BIG_ENDIAN, True),
    Row("ppc32_be", UC_ARCH_PPC, UC_MODE_PPC32 | UC_MODE_BIG_ENDIAN, True),
    Row("riscv32", UC_ARCH_RISCV, UC_MODE_RISCV32, False),
    Row("riscv64", UC_ARCH_RISCV, UC_MODE_RISCV64, False),
    Row("sparc32_be", UC_ARCH_SPARC, UC_MODE_SPARC32 | UC_MODE_BIG_ENDIAN, True),
    Row("m68k_be", UC_ARCH_M68K, UC_MODE_BIG_ENDIAN, True),
    Row("s390x_be", UC_ARCH_S390X, UC_MODE_BIG_ENDIAN, True),
)

_ARCH_NAMES = {
    UC_ARCH_ARM: "ARM",
    UC_ARCH_ARM64: "ARM64",
    UC_ARCH_MIPS: "MIPS",
    UC_ARCH_X86: "X86",
    UC_ARCH_PPC: "PPC",
    UC_ARCH_SPARC: "SPARC",
    UC_ARCH_M68K: "M68K",
    UC_ARCH_RISCV: "RISCV",
    UC_ARCH_S390X: "S390X",
    UC_ARCH_TRICORE: "TRICORE",
}

# The mode flags Unicorn defines per architecture (besides BIG_ENDIAN).
_MODE_BITS = {
    UC_ARCH_ARM: (
        (1 << 4, "THUMB"),
        (1 << 5, "MCLASS"),
        (1 << 6, "V8"),
        (1 << 7, "ARM926"),
        (1 << 8, "ARM946"),
        (1 << 9, "ARM1176"),
        (1 << 10, "ARMBE8"),
    ),
    UC_ARCH_MIPS: (
        (1 << 2, "MIPS32"),
        (1 << 3, "MIPS64"),
        (1 << 4, "MICRO"),
        (1 << 5, "MIPS3"),
        (1 << 6, "MIPS32R6"),
    ),
    UC_ARCH_X86: ((1 << 1, "16"), (1 << 2, "32"), (1 << 3, "64")),
    UC_ARCH_PPC: ((1 << 2, "PPC32"), (1 << 3, "PPC64"), (1 << 4, "QPX")),
    UC_ARCH_SPARC: ((1 << 2, "SPARC32"), (1 << 3, "SPARC64"), (1 << 4, "V9")),
    UC_ARCH_RISCV: ((1 << 2, "RISCV32"), (1 << 3, "RISCV64")),
}


def describe(arch, mode):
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
    if rest & UC_MODE_BIG_ENDIAN:
        words.append("BIG_ENDIAN")
        rest &= ~UC_MODE_BIG_ENDIAN
    if rest:
        words.append("%#x" % rest)
    if not words:
        words.append("ARM" if arch == UC_ARCH_ARM else "LITTLE_ENDIAN")
    return "%s, mode %#x (%s)" % (text, mode & 0xFFFFFFFF, "|".join(words))


def lookup(arch, mode):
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
