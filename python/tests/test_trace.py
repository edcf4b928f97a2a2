"""Trace lines reach the sink as str, formatted from the module's va_list."""

import pytest

import siminfo
import siminfo.session
import siminfo.unicorn
from siminfo.trace import TraceFormatter
from test_unicorn import REGION, load64, run, x86_engine


def load32(address):
    return b"\xa1" + address.to_bytes(8, "little")  # movabs eax, [address]


def store32(address):
    return b"\xa3" + address.to_bytes(8, "little")  # movabs [address], eax

EXPECTED = [
    "vorn_ext_setup called\n",
    "vorn_ext_read_mem(offset=0xffc,size=0x4) called\n",
    "vorn_ext_read_mem(offset=0x0,size=0x0) called\n",
    "vorn_ext_read_mem(offset=0xabc,size=0x4) called\n",
    "vorn_ext_write_mem(offset=0x7f8,size=0x4) called\n",
    "vorn_ext_reset called\n",
    "vorn_ext_destroy called\n",
]


def path_line(ext):
    """The package's own first line: which way the accesses go."""
    if ext.access_path == "native":
        return "siminfo.unicorn: target accesses take the native path (siminfo_unicorn_mmio.so)\n"
    return "siminfo.unicorn: target accesses take the Python path: %s\n" % ext.access_path_reason


def drive(ext, uc):
    """Makes the module send each line of EXPECTED once."""
    ext.read(0xFFC, 4)
    ext.read(0, 0)
    run(uc, load32(REGION + 0xABC))
    run(uc, store32(REGION + 0x7F8))
    ext.reset()
    ext.close()


# A first buffer smaller than a line makes every line take the second pass,
# which formats again from the caller's untouched arguments: the numbers
# must come out right both times. The formatter is made with each capacity
# where the session makes its own.
@pytest.mark.parametrize("capacity", [1, 20, 256])
def test_every_call_sends_its_line_to_the_sink(module_path, capacity, monkeypatch, native):
    monkeypatch.setattr(siminfo.session, "TraceFormatter", lambda: TraceFormatter(capacity))
    uc = x86_engine()
    lines = []
    ext = siminfo.unicorn.attach(uc, module_path, args="size=0x1000,debug", sink=lines.append,
                                 native=native)
    drive(ext, uc)
    assert all(type(line) is str for line in lines)
    assert lines == [path_line(ext)] + EXPECTED


def test_without_a_sink_lines_go_to_standard_error(module_path, capsys):
    uc = x86_engine()
    ext = siminfo.unicorn.attach(uc, module_path, args="size=0x1000,debug")
    drive(ext, uc)
    assert capsys.readouterr().err == path_line(ext) + "".join(EXPECTED)


def test_without_debug_the_sink_hears_nothing(module_path):
    uc = x86_engine()
    lines = []
    drive(siminfo.unicorn.attach(uc, module_path, args="size=0x1000", sink=lines.append), uc)
    assert lines == []


class SinkFailed(Exception):
    pass


def test_an_exception_in_the_sink_is_raised_by_the_call_that_traced(module_path, native):
    uc = x86_engine()
    fail_on = ["vorn_ext_setup called"]

    def sink(line):
        if fail_on and fail_on[0] in line:
            raise SinkFailed(line)

    # During attach: setup's line. Nothing stays mapped.
    with pytest.raises(SinkFailed, match="vorn_ext_setup called"):
        siminfo.unicorn.attach(uc, module_path, args="size=0x1000,debug", sink=sink, native=native)
    assert [region for region in uc.mem_regions() if region[0] == REGION] == []

    # During a target load: emu_start raises it, as it does for hooks.
    fail_on[0] = "read_mem(offset=0x8,"
    ext = siminfo.unicorn.attach(uc, module_path, args="size=0x1000,debug", sink=sink,
                                 native=native)
    with pytest.raises(SinkFailed, match=r"offset=0x8,size=0x4"):
        run(uc, load64(REGION + 8))
    fail_on.clear()
    assert ext.read(8, 4) == b"=siz"  # raised once, and not again here
    run(uc, load64(REGION + 8))
    # During the attachment's own call.
    fail_on.append("read_mem(offset=0x9,")
    with pytest.raises(SinkFailed, match=r"offset=0x9,size=0x2"):
        ext.read(9, 2)
    assert ext.read(8, 4) == b"=siz"
    fail_on[0] = "destroy"
    with pytest.raises(SinkFailed, match="vorn_ext_destroy called"):
        ext.close()
    assert [region for region in uc.mem_regions() if region[0] == REGION] == []
