"""The probe program (tests/guests) on emulated CPUs, through
siminfo.unicorn.attach: what target software reads from the region, with
every load width and misalignment, must be what this host knows and what the
module's descriptor reads.

The probe leaves what it saw in a result area (probe_layout.h) in its own
byte order; the layout below mirrors that header, whose constants are read
from it.
"""

import ctypes
import os
import re

import pytest
import unicorn
from unicorn import arm64_const, arm_const, mips_const, ppc_const, riscv_const, x86_const

import siminfo.unicorn
from conftest import SOURCE_ROOT, given_path

BE = unicorn.UC_MODE_BIG_ENDIAN


class Cpu:
    def __init__(self, name, arch, mode, big_endian, registers, stack_gap, required=False):
        self.name = name
        self.arch = arch
        self.mode = mode
        self.big_endian = big_endian
        # (pc, sp, link); link None: the return address is pushed (x86-64)
        self.pc, self.sp, self.link = registers
        self.stack_gap = stack_gap  # below the stack top, keeping the ABI's alignment
        self.required = required  # must be built wherever the probes are

    def __repr__(self):
        return self.name


X86 = (x86_const.UC_X86_REG_RIP, x86_const.UC_X86_REG_RSP, None)
PPC = (ppc_const.UC_PPC_REG_PC, ppc_const.UC_PPC_REG_1, ppc_const.UC_PPC_REG_LR)
MIPS = (mips_const.UC_MIPS_REG_PC, mips_const.UC_MIPS_REG_SP, mips_const.UC_MIPS_REG_RA)
ARM = (arm_const.UC_ARM_REG_PC, arm_const.UC_ARM_REG_SP, arm_const.UC_ARM_REG_LR)
ARM64 = (arm64_const.UC_ARM64_REG_PC, arm64_const.UC_ARM64_REG_SP, arm64_const.UC_ARM64_REG_LR)
RISCV = (riscv_const.UC_RISCV_REG_PC, riscv_const.UC_RISCV_REG_SP, riscv_const.UC_RISCV_REG_RA)

# The CPUs the probe is built for, by the names of its images.
CPUS = [
    Cpu("x86_64", unicorn.UC_ARCH_X86, unicorn.UC_MODE_64, False, X86, 8, required=True),
    Cpu("ppc32", unicorn.UC_ARCH_PPC, unicorn.UC_MODE_PPC32 | BE, True, PPC, 16, required=True),
    Cpu("mips32be", unicorn.UC_ARCH_MIPS, unicorn.UC_MODE_MIPS32 | BE, True, MIPS, 32),
    Cpu("mips32le", unicorn.UC_ARCH_MIPS, unicorn.UC_MODE_MIPS32, False, MIPS, 32),
    Cpu("armle", unicorn.UC_ARCH_ARM, unicorn.UC_MODE_ARM, False, ARM, 16, required=True),
    Cpu("armbe8", unicorn.UC_ARCH_ARM, unicorn.UC_MODE_ARMBE8, True, ARM, 16),
    Cpu("armbe32", unicorn.UC_ARCH_ARM, unicorn.UC_MODE_ARM | BE, True, ARM, 16),
    Cpu("aarch64le", unicorn.UC_ARCH_ARM64, unicorn.UC_MODE_ARM, False, ARM64, 16, required=True),
    Cpu("aarch64be", unicorn.UC_ARCH_ARM64, BE, True, ARM64, 16),
    Cpu("riscv32", unicorn.UC_ARCH_RISCV, unicorn.UC_MODE_RISCV32, False, RISCV, 16),
    Cpu("riscv64", unicorn.UC_ARCH_RISCV, unicorn.UC_MODE_RISCV64, False, RISCV, 16, required=True),
]

RUN_TIMEOUT_US = 20 * 1000 * 1000  # the probe runs in milliseconds


def probe_constants():
    path = os.environ.get("SIMINFO_PROBE_LAYOUT") or os.path.join(
        SOURCE_ROOT, "tests", "guests", "probe_layout.h"
    )
    with open(path) as header:
        text = header.read()
    found = re.findall(r"#define (PROBE_\w+) (0x[0-9A-Fa-f]+|\d+)u\b", text)
    constants = {name: int(value, 0) for name, value in found}
    constants["PROBE_VARIABLE"] = re.search(r'#define PROBE_VARIABLE "([^"]+)"', text).group(1)
    return constants


def result_layout(base, k):
    span, text = k["PROBE_SPAN"], k["PROBE_TEXT_CAPACITY"]
    u8, u16, u32, u64 = ctypes.c_uint8, ctypes.c_uint16, ctypes.c_uint32, ctypes.c_uint64

    class ProbeResult(base):
        _fields_ = [
            (name, u32)
            for name in (
                "done present entry_count end_offset entry_hash pid_found pid var_found "
                "var_length args_found args_length unused"
            ).split()
        ] + [
            ("var_value", ctypes.c_char * text),
            ("args", ctypes.c_char * text),
            ("load8", (u8 * span) * 1),
            ("load16", (u16 * (span // 2)) * 2),
            ("load32", (u32 * (span // 4)) * 4),
            ("load64", (u64 * (span // 8)) * 8),
            ("tail8", u8),
            ("tail_unused", u8 * 1),
            ("tail16", u16),
            ("tail32", u32),
            ("tail64", u64),
            ("after_store32", u32 * (span // 4)),
        ]

    assert ctypes.sizeof(ProbeResult) == 1600, "probe_result has one layout everywhere"
    return ProbeResult


class ProbeRun:
    """One run of the probe on `cpu`, attached with debug on, through the
    native access path or the Python one."""

    def __init__(self, cpu, module_path, native):
        k = self.k = probe_constants()
        directory = given_path("SIMINFO_PROBE_DIR", "probe images")
        image_path = os.path.join(directory, "probe-%s.bin" % cpu.name)
        if not os.path.isfile(image_path):
            if cpu.required:
                pytest.fail(
                    "the probe image %s was not built (build siminfo_e2e_probes)" % image_path
                )
            pytest.skip("this build makes no probe for %s (see tests/e2e)" % cpu.name)
        with open(image_path, "rb") as file:
            image = file.read()
        assert 0 < len(image) <= k["PROBE_IMAGE_MAX"]

        pid = os.getpid()
        # Set before attach loads the module, which is when it takes the
        # environment. The value has an '=' and blanks of its own.
        self.value = "seen by %d = on %s" % (pid, cpu.name)
        os.environ[k["PROBE_VARIABLE"]] = self.value
        self.args = "size=0x4000,debug,run=%s-%d" % (cpu.name, pid)

        uc = self.uc = unicorn.Uc(cpu.arch, cpu.mode)
        uc.mem_map(k["PROBE_RAM_BASE"], k["PROBE_RAM_SIZE"])
        self.lines = []
        self.ext = siminfo.unicorn.attach(uc, module_path, args=self.args, sink=self.lines.append,
                                          native=native)
        assert self.ext.access_path == ("native" if native else "python")

        uc.mem_write(k["PROBE_IMAGE_BASE"], image)
        sp = k["PROBE_STACK_TOP"] - cpu.stack_gap
        uc.reg_write(cpu.sp, sp)
        if cpu.link is None:
            uc.mem_write(sp, k["PROBE_EXIT"].to_bytes(8, "little"))
        else:
            uc.reg_write(cpu.link, k["PROBE_EXIT"])
        uc.emu_start(k["PROBE_IMAGE_BASE"], k["PROBE_EXIT"], RUN_TIMEOUT_US, 0)
        pc = uc.reg_read(cpu.pc)
        assert pc == k["PROBE_EXIT"], "the probe did not return on %s (pc %#x)" % (cpu.name, pc)

        self.trace = list(self.lines)  # before the reads below add theirs
        self.raw = bytes(uc.mem_read(k["PROBE_RESULT_BASE"], 1600))
        byte_order = ctypes.BigEndianStructure if cpu.big_endian else ctypes.LittleEndianStructure
        layout = result_layout(byte_order, k)
        self.layout = layout
        self.result = layout.from_buffer_copy(self.raw)
        assert self.result.done == k["PROBE_DONE"], "the probe returned without finishing"
        self.region = self.ext.read(0, k["PROBE_REGION_SIZE"])

    def stored(self, field, offset, width):
        """`width` bytes of the result area at `offset` into `field`."""
        start = getattr(self.layout, field).offset + offset
        return self.raw[start : start + width]


@pytest.fixture(params=CPUS, ids=[cpu.name for cpu in CPUS])
def probe(request, module_path, native):
    run = ProbeRun(request.param, module_path, native)
    yield run
    run.ext.close()


def test_finds_what_the_host_knows(probe):
    result = probe.result
    assert (result.present, result.pid_found, result.pid) == (1, 1, os.getpid())
    assert (result.var_found, result.var_length) == (1, len(probe.value))
    assert result.var_value.decode() == probe.value
    assert (result.args_found, result.args_length) == (1, len(probe.args))
    assert result.args.decode() == probe.args


def test_walks_every_entry(probe):
    count, at, digest = 0, 0, 2166136261
    region = probe.region
    while region[at] != 0:
        end = region.index(b"\0", at)
        for byte in region[at : end + 1]:
            digest = ((digest ^ byte) * 16777619) & 0xFFFFFFFF
        count += 1
        at = end + 1
    assert count >= 3  # _EXTARGS, _SIMPID and at least the test's variable
    assert (probe.result.entry_count, probe.result.end_offset, probe.result.entry_hash) == (
        count,
        at,
        digest,
    )


# Each load's bytes, stored by the target in its own byte order, are the
# region's bytes at the offset loaded: on a big-endian CPU that holds only
# if the module reversed the bytes it handed over.
def test_loads_of_every_width_see_the_regions_bytes(probe):
    span = probe.k["PROBE_SPAN"]
    for field, width in (("load8", 1), ("load16", 2), ("load32", 4), ("load64", 8)):
        per_row = span // width
        for m in range(width):
            for k in range(per_row):
                loaded = k * width + m
                assert probe.stored(field, (m * per_row + k) * width, width) == probe.region[
                    loaded : loaded + width
                ], "%d-byte load at region offset %d" % (width, loaded)
    size = probe.k["PROBE_REGION_SIZE"]
    for field, width in (("tail8", 1), ("tail16", 2), ("tail32", 4), ("tail64", 8)):
        assert probe.stored(field, 0, width) == probe.region[size - width :], field
    # As a number: "_EXT" is 0x5458455F to a little-endian CPU, 0x5F455854
    # to a big-endian one.
    big_endian = probe.layout.__bases__[0] is ctypes.BigEndianStructure
    assert probe.result.load32[0][0] == (0x5F455854 if big_endian else 0x5458455F)


def test_stores_into_the_region_change_nothing(probe):
    span = probe.k["PROBE_SPAN"]
    assert probe.stored("after_store32", 0, span) == probe.region[:span]
    assert probe.ext.read(0, probe.k["PROBE_REGION_SIZE"]) == probe.region


# The sink receives the module's trace lines, and the target's stores reach
# write_mem at the offsets stored to.
def test_traces_reach_the_sink(probe):
    trace = probe.trace
    # The package's own line first: the path the accesses take.
    assert trace[0].lower().startswith("siminfo.unicorn: target accesses take the %s path"
                                       % probe.ext.access_path)
    assert trace[1] == "vorn_ext_setup called\n"
    assert "vorn_ext_read_mem(offset=0x0,size=0x1) called\n" in trace
    written = re.findall(
        r"vorn_ext_write_mem\(offset=0x([0-9a-f]+),size=0x([0-9a-f]+)\) called\n", "".join(trace)
    )
    writes = [(int(offset, 16), int(size, 16)) for offset, size in written]
    # 1 byte at 0, 2 at 2, 4 at 5 and 8 at 8; the engine may split the wider
    # ones, but every piece lies in [0, 16).
    assert len(writes) >= 4
    assert all(offset + size <= 16 for offset, size in writes), writes
    assert (probe.k["PROBE_STORE8_AT"], 1) in writes
    assert (probe.k["PROBE_STORE16_AT"], 2) in writes

    assert probe.ext.reset() is True
    assert probe.lines[-1] == "vorn_ext_reset called\n"
    probe.ext.close()
    assert probe.lines[-1] == "vorn_ext_destroy called\n"
