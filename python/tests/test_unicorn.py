"""siminfo.unicorn.attach on an x86-64 engine: mapping, loads and stores,
reset and close, and every way attaching can fail."""

import ctypes
import ctypes.util
import gc
import os
import resource
import shutil
import subprocess
import sys

import pytest
import unicorn
from unicorn.x86_const import UC_X86_REG_RAX

import siminfo
import siminfo.unicorn

REGION = 0xF0000000
CODE = 0x1000


def x86_engine():
    uc = unicorn.Uc(unicorn.UC_ARCH_X86, unicorn.UC_MODE_64)
    uc.mem_map(CODE, 0x1000)
    return uc


def run(uc, code):
    uc.mem_write(CODE, code)
    uc.emu_start(CODE, CODE + len(code))


def load64(address):
    return b"\x48\xa1" + address.to_bytes(8, "little")  # movabs rax, [address]


def store64(address):
    return b"\x48\xa3" + address.to_bytes(8, "little")  # movabs [address], rax


def package_environment():
    """The environment of a child Python that imports this package."""
    package = os.path.dirname(os.path.dirname(os.path.abspath(siminfo.__file__)))
    return dict(os.environ, PYTHONPATH=package + os.pathsep + os.environ.get("PYTHONPATH", ""))


def regions(uc):
    return sorted(uc.mem_regions())


def test_target_loads_see_the_region_and_stores_change_nothing(module_path):
    uc = x86_engine()
    lines = []
    ext = siminfo.unicorn.attach(uc, module_path, args="size=0x2000,debug", sink=lines.append)
    assert (ext.base, ext.size, ext.reverse_bytes) == (REGION, 0x2000, False)
    assert ext.cpu.name == "x86_64"
    assert (REGION, REGION + 0x1FFF, unicorn.UC_PROT_READ | unicorn.UC_PROT_WRITE) in regions(uc)
    first = ext.read(0, 16)
    assert first.startswith(b"_EXTARGS=size=0x2000,debug\0"[:16])

    run(uc, load64(REGION + 3))
    assert uc.reg_read(UC_X86_REG_RAX) == int.from_bytes(first[3:11], "little")
    uc.reg_write(UC_X86_REG_RAX, 0x0123456789ABCDEF)
    run(uc, store64(REGION + 8) + load64(REGION + 8))
    assert uc.reg_read(UC_X86_REG_RAX) == int.from_bytes(first[8:16], "little")
    assert ext.read(0, 16) == first
    assert any(line.startswith("vorn_ext_write_mem(offset=0x8,") for line in lines)

    assert ext.reset() is True
    assert lines[-1] == "vorn_ext_reset called\n"
    ext.close()
    assert lines[-1] == "vorn_ext_destroy called\n"
    assert regions(uc) == [(CODE, CODE + 0xFFF, unicorn.UC_PROT_ALL)]


def test_close_ends_the_attachment_once(module_path):
    uc = x86_engine()
    lines = []
    with siminfo.unicorn.attach(uc, module_path, args="debug", sink=lines.append) as ext:
        assert ext.size == 0x4000
    assert lines[-1] == "vorn_ext_destroy called\n"
    ext.close()  # again: nothing happens
    assert lines.count("vorn_ext_destroy called\n") == 1
    for call in (ext.reset, lambda: ext.read(0, 4)):
        with pytest.raises(siminfo.ClosedError, match="closed; attach again"):
            call()
    # The module was unloaded; attaching again loads it afresh.
    again = siminfo.unicorn.attach(uc, module_path, args="size=0x1000")
    assert again.read(0, 14) == b"_EXTARGS=size="
    again.close()


@pytest.mark.parametrize(
    "args, expected",
    [
        (None, b"_SIMPID="),
        ("", b"_SIMPID="),
        (b"size=0x1000,\xc3\xa9", b"_EXTARGS=size=0x1000,\xc3\xa9\0"),
    ],
)
def test_the_argument_text_reaches_create(module_path, args, expected):
    ext = siminfo.unicorn.attach(x86_engine(), module_path, args=args)
    assert ext.read(0, len(expected)) == expected
    ext.close()


def test_a_region_of_size_zero_maps_nothing(module_path):
    uc = x86_engine()
    ext = siminfo.unicorn.attach(uc, module_path, args="size=0")
    assert (ext.base, ext.size) == (None, 0)
    assert regions(uc) == [(CODE, CODE + 0xFFF, unicorn.UC_PROT_ALL)]
    ext.close()


def limit_address_space():
    """Leaves the process 64 MiB of address space beyond what it uses."""
    with open("/proc/self/status") as status:
        kib = next(int(line.split()[1]) for line in status if line.startswith("VmSize:"))
    limit = (kib + 64 * 1024) * 1024
    resource.setrlimit(resource.RLIMIT_AS, (limit, resource.getrlimit(resource.RLIMIT_AS)[1]))


@pytest.mark.parametrize(
    "case, args, error_type, words",
    [
        ("base off a page", "base=0xF0000800", siminfo.MapError,
         ["(0x4000 bytes at 0xf0000800)", "multiples of the engine's page size (0x1000)",
          "choose base= and size= options that are multiples of 0x1000"]),
        ("size off a page", "size=0x1800", siminfo.MapError,
         ["(0x1800 bytes at 0xf0000000)", "multiples of the engine's page size (0x1000)"]),
        ("overlap", "base=0x1000,size=0x1000", siminfo.MapError,
         ["(0x1000 bytes at 0x1000)", "overlaps memory the engine already has", "base= option"]),
        ("no memory", "size=0x10000000", siminfo.CreateError,
         ["create returned 0", "out of memory", "'size=0x10000000'"]),
        ("fake: create fails", "fail", siminfo.CreateError, ["create returned 0"]),
        ("fake: setup maps nothing", "nomap", siminfo.MapError, ["did not ask to map its region"]),
    ],
)
def test_a_failed_attach_says_why_and_leaves_nothing_behind(
    case, args, error_type, words, module_path, fake_module
):
    path = fake_module("fake_ok") if case.startswith("fake") else module_path
    uc = x86_engine()
    before = regions(uc)
    saved_limit = resource.getrlimit(resource.RLIMIT_AS)
    if case == "no memory":
        limit_address_space()
    lines = []
    with pytest.raises(error_type) as raised:
        siminfo.unicorn.attach(uc, path, args=args, sink=lines.append)
    message = str(raised.value)
    assert "\n" not in message
    for word in words:
        assert word in message
    assert regions(uc) == before

    # Nothing stays bound: attaching again fails the same way, not as a
    # second attachment, and once the cause is gone the module attaches.
    with pytest.raises(error_type):
        siminfo.unicorn.attach(uc, path, args=args)
    resource.setrlimit(resource.RLIMIT_AS, saved_limit)
    if path == module_path:
        ext = siminfo.unicorn.attach(uc, path, args="size=0x1000")
        assert ext.read(0, 14) == b"_EXTARGS=size="
        ext.close()


@pytest.mark.parametrize(
    "arch, mode, named",
    [
        (unicorn.UC_ARCH_X86, unicorn.UC_MODE_16, "arch X86, mode 0x2 (16)"),
        (unicorn.UC_ARCH_MIPS, unicorn.UC_MODE_MIPS64 | unicorn.UC_MODE_BIG_ENDIAN,
         "arch MIPS, mode 0x40000008 (MIPS64|BIG_ENDIAN)"),
        (unicorn.UC_ARCH_PPC, unicorn.UC_MODE_PPC64 | unicorn.UC_MODE_BIG_ENDIAN,
         "arch PPC, mode 0x40000008 (PPC64|BIG_ENDIAN)"),
        (unicorn.UC_ARCH_ARM, unicorn.UC_MODE_ARM926, "arch ARM, mode 0x80 (ARM926)"),
        (unicorn.UC_ARCH_TRICORE, 0, "arch TRICORE, mode 0x0 (LITTLE_ENDIAN)"),
    ],
)
def test_a_cpu_without_a_known_byte_order_is_refused(arch, mode, named, module_path):
    uc = unicorn.Uc(arch, mode)
    with pytest.raises(siminfo.UnsupportedCpuError) as raised:
        siminfo.unicorn.attach(uc, module_path)
    assert named in str(raised.value)
    assert "ppc32_be" in str(raised.value)  # the modes that are served
    assert (raised.value.arch, raised.value.mode) == (arch, mode)
    assert list(uc.mem_regions()) == []


def test_a_module_serves_one_engine_at_a_time(module_path):
    first_lines, second_lines = [], []
    first_uc, second_uc = x86_engine(), x86_engine()
    first = siminfo.unicorn.attach(first_uc, module_path, args="debug", sink=first_lines.append)
    with pytest.raises(siminfo.AlreadyAttachedError,
                       match="already in use by the siminfo attachment made at .*test_unicorn.py"):
        siminfo.unicorn.attach(second_uc, module_path, sink=second_lines.append)
    assert list(second_uc.mem_regions()) == [(CODE, CODE + 0xFFF, unicorn.UC_PROT_ALL)]
    # The first attachment still holds the module.
    assert first.read(0, 8) == b"_EXTARGS"
    assert first_lines[-1] == "vorn_ext_read_mem(offset=0x0,size=0x8) called\n"
    assert second_lines == []
    first.close()
    second = siminfo.unicorn.attach(second_uc, module_path, args="size=0x1000")
    assert second.size == 0x1000
    second.close()


@pytest.mark.parametrize(
    "engine, args, sink, error_type, words",
    [
        (None, None, None, TypeError, "needs a unicorn.Uc engine, not NoneType"),
        ("x86", 42, None, TypeError, "must be a str, bytes or None, not int"),
        ("x86", "size=0x1000\0,debug", None, ValueError, "holds a NUL character"),
        ("x86", None, "print", TypeError, "sink must be callable"),
    ],
)
def test_bad_arguments_are_refused(engine, args, sink, error_type, words, module_path):
    uc = x86_engine() if engine == "x86" else engine
    with pytest.raises(error_type, match=words):
        siminfo.unicorn.attach(uc, module_path, args=args, sink=sink)


@pytest.mark.parametrize("offset, size", [(0, 2**32), (2, 0xFFFFFFFF), (2**32, 0), (-1, 4)])
def test_a_read_past_32_bit_offsets_is_refused(offset, size, module_path):
    # read_mem takes 32-bit numbers: 2**32 would reach it cut to 0.
    with siminfo.unicorn.attach(x86_engine(), module_path, args="size=0x1000") as ext:
        with pytest.raises(ValueError, match="do not lie in 32-bit offsets"):
            ext.read(offset, size)
        assert ext.read(0xFFFFFFFF, 1) == b"\0"  # the last offset there is


@pytest.mark.parametrize(
    "psw_mask, args, refused",
    [
        (0, None, "addresses with 24 bits now"),  # a fresh engine: wraps at 16 MiB
        (0, "base=0x70000000,size=0x1000", "so its loads wrap at 0x1000000"),
        (0, "base=0xFFF000,size=0x1000", None),  # ends at 16 MiB
        (1 << 31, "base=0x7FFFF000,size=0x1000", None),  # 31-bit
        (1 << 31, None, "addresses with 31 bits now"),
        ((1 << 32) | (1 << 31), None, None),  # 64-bit: the default base
    ],
)
def test_an_s390x_region_out_of_the_cpus_reach_is_refused(psw_mask, args, refused, module_path):
    from unicorn.s390x_const import UC_S390X_REG_PSWM

    uc = unicorn.Uc(unicorn.UC_ARCH_S390X, unicorn.UC_MODE_BIG_ENDIAN)
    uc.reg_write(UC_S390X_REG_PSWM, psw_mask)
    if refused is None:
        siminfo.unicorn.attach(uc, module_path, args=args).close()
        return
    with pytest.raises(siminfo.MapError, match=refused):
        siminfo.unicorn.attach(uc, module_path, args=args)
    assert list(uc.mem_regions()) == []


def test_an_attachment_dropped_without_close_is_closed_when_collected(module_path):
    uc = x86_engine()
    lines = []
    ext = siminfo.unicorn.attach(uc, module_path, args="size=0x1000,debug", sink=lines.append)
    assert ext.read(0, 8) == b"_EXTARGS"
    del ext
    gc.collect()
    # Destroyed and unmapped, so the module attaches again.
    assert lines[-1] == "vorn_ext_destroy called\n"
    assert regions(uc) == [(CODE, CODE + 0xFFF, unicorn.UC_PROT_ALL)]
    again = siminfo.unicorn.attach(uc, module_path, args="size=0x1000")
    assert again.read(0, 8) == b"_EXTARGS"
    again.close()
    assert again.closed
    with pytest.raises(siminfo.ClosedError):
        again.read(0, 1)


def test_the_trace_formatter_is_made_at_the_first_trace_line(module_path, monkeypatch):
    # A platform whose va_list this package cannot walk: attaching without
    # tracing works, and tracing says why it cannot.
    monkeypatch.setattr(siminfo.trace, "_va_list_record_size", lambda: None)
    uc = x86_engine()
    ext = siminfo.unicorn.attach(uc, module_path, args="size=0x1000")
    assert ext.read(0, 8) == b"_EXTARGS"
    ext.close()
    with pytest.raises(siminfo.UnsupportedPlatformError, match="cannot format siminfo's trace"):
        siminfo.unicorn.attach(uc, module_path, args="size=0x1000,debug", sink=lambda line: None)
    # Nothing stays attached after that failure.
    ext = siminfo.unicorn.attach(uc, module_path, args="size=0x1000")
    ext.close()


# --- The native access path's lifetime: no C callback may reach a module
# that is gone.


def test_the_native_path_outlives_a_dropped_engine_and_a_second_close(module_path):
    uc = x86_engine()
    ext = siminfo.unicorn.attach(uc, module_path, args="size=0x1000", native=True)
    assert (ext.access_path, ext.access_path_reason) == ("native", "")
    run(uc, load64(REGION))
    assert uc.reg_read(UC_X86_REG_RAX) == int.from_bytes(b"_EXTARGS", "little")
    del uc  # the attachment still holds the engine
    gc.collect()
    ext.close()
    ext.close()
    assert ext.closed


def test_close_unmaps_what_is_still_the_regions_and_nothing_else(module_path, native):
    """What the program did with the region's addresses stays as it did it:
    its own RAM or device there, mapped after unmapping the region, is left
    alone; pages of the region that it left mapped are unmapped."""
    other_reads = []
    cases = {
        "its RAM": lambda uc: (uc.mem_map(REGION, 0x2000), uc.mem_write(REGION, b"mine")),
        "its device": lambda uc: uc.mmio_map(REGION, 0x2000,
                                             lambda *a: other_reads.append(a) or 0x41, None,
                                             lambda *a: None, None),
    }
    for what, remap in cases.items():
        uc = x86_engine()
        ext = siminfo.unicorn.attach(uc, module_path, args="size=0x2000", native=native)
        uc.mem_unmap(REGION, 0x2000)
        remap(uc)
        before = regions(uc)
        ext.close()
        assert regions(uc) == before, what
        if what == "its RAM":
            assert uc.mem_read(REGION, 4) == b"mine"
    # The region's second page unmapped by the program: close() takes the first.
    uc = x86_engine()
    ext = siminfo.unicorn.attach(uc, module_path, args="size=0x2000", native=native)
    uc.mem_unmap(REGION + 0x1000, 0x1000)
    ext.close()
    assert regions(uc) == [(CODE, CODE + 0xFFF, unicorn.UC_PROT_ALL)]
    # Nothing had to be kept for an engine that might still call it.
    assert siminfo.unicorn._DETACHED == []


def test_close_from_the_trace_sink_is_an_error(module_path, native):
    uc = x86_engine()
    closing = []

    def sink(line):
        if "read_mem" in line and not closing:
            closing.append(line)
            ext.close()

    ext = siminfo.unicorn.attach(uc, module_path, args="size=0x1000,debug", sink=sink,
                                 native=native)
    with pytest.raises(siminfo.SiminfoError, match="cannot close the siminfo attachment from "
                       "inside a call of the module"):
        run(uc, load64(REGION))
    assert not ext.closed
    ext.close()
    assert ext.closed


def test_an_attachment_a_hook_refers_to_is_collected_with_its_engine(module_path):
    uc = x86_engine()
    ext = siminfo.unicorn.attach(uc, module_path, args="size=0x1000")
    # The hook holds the attachment itself (a default argument), not a name.
    uc.hook_add(unicorn.UC_HOOK_CODE, lambda *a, held=ext: held.reset())
    run(uc, load64(REGION))
    del ext, uc
    gc.collect()
    # The module is free again.
    again = siminfo.unicorn.attach(x86_engine(), module_path, args="size=0x1000")
    again.close()
    # While the engine lives, its hook keeps the attachment open, and
    # attaching the module again names it.
    uc = x86_engine()
    kept = siminfo.unicorn.attach(uc, module_path, args="size=0x1000")
    line = sys._getframe().f_lineno - 1
    uc.hook_add(unicorn.UC_HOOK_CODE, lambda *a, held=kept: held.reset())
    del kept
    gc.collect()
    with pytest.raises(siminfo.AlreadyAttachedError) as refused:
        siminfo.unicorn.attach(x86_engine(), module_path, args="size=0x1000")
    assert "the siminfo attachment made at %s:%d, which is not closed" % (__file__, line) in str(
        refused.value)


def test_attaching_again_and_again_keeps_nothing_of_the_closed_ones(module_path, native):
    uc = x86_engine()
    for _ in range(50):
        ext = siminfo.unicorn.attach(uc, module_path, args="size=0x1000", native=native)
        run(uc, load64(REGION))
        ext.close()
    del ext
    gc.collect()
    alive = [o for o in gc.get_objects()
             if isinstance(o, (siminfo.unicorn._Binding, siminfo.session.Session))]
    assert alive == []
    assert siminfo.unicorn._PYTHON_ROUTES == {}


def test_the_interpreter_exits_with_an_attachment_open(module_path, tmp_path):
    """Neither closed: at exit the extension is destroyed (its last trace
    line), and nothing else."""
    script = tmp_path / "exit.py"
    script.write_text(
        "import sys, unicorn, siminfo.unicorn\n"
        "uc = unicorn.Uc(unicorn.UC_ARCH_X86, unicorn.UC_MODE_64)\n"
        "uc.mem_map(0x1000, 0x1000)\n"
        "uc.mem_write(0x1000, bytes.fromhex('48a1000000f000000000'))\n"
        "ext = siminfo.unicorn.attach(uc, sys.argv[1], args='size=0x1000,debug', native=True)\n"
        "uc.emu_start(0x1000, 0x100a)\n"
        "keep = (uc, ext)\n"
    )
    done = subprocess.run([sys.executable, str(script), module_path], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=False, env=package_environment())
    err = done.stderr.decode(errors="replace")
    assert done.returncode == 0, err
    assert err.endswith("vorn_ext_destroy called\n"), err


def test_the_interpreter_exits_while_a_daemon_thread_emulates(module_path, tmp_path, native):
    """A daemon thread inside emu_start, loading from the region without
    end, when the interpreter exits: the engine may not be taken from under
    it. Ten exits, each clean."""
    script = tmp_path / "daemon.py"
    script.write_text(
        "import sys, threading, time, unicorn, siminfo.unicorn\n"
        "uc = unicorn.Uc(unicorn.UC_ARCH_X86, unicorn.UC_MODE_64)\n"
        "uc.mem_map(0x1000, 0x1000)\n"
        "# movabs rax, [0xf0000000]; jmp back to it\n"
        "uc.mem_write(0x1000, bytes.fromhex('48a1000000f000000000') + bytes.fromhex('ebf4'))\n"
        "ext = siminfo.unicorn.attach(uc, sys.argv[1], args='size=0x1000',\n"
        "                             native=sys.argv[2] == 'native')\n"
        "threading.Thread(target=uc.emu_start, args=(0x1000, 0x2000), daemon=True).start()\n"
        "time.sleep(0.2)\n"
    )
    for _ in range(10):
        done = subprocess.run(
            [sys.executable, str(script), module_path, "native" if native else "python"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False,
            env=package_environment(), timeout=60)
        assert done.returncode == 0, done.stderr.decode(errors="replace")


def test_the_native_path_maps_through_the_bindings_own_copy_of_libunicorn(module_path, tmp_path):
    """A binding that loads libunicorn by path, from a copy: the package
    must map through that copy, and load no other."""
    system = ctypes.util.find_library("unicorn")
    loaded = [line.split()[-1] for line in open("/proc/self/maps") if "libunicorn" in line]
    assert loaded, "the binding's libunicorn is not in this process"
    copy = tmp_path / "libunicorn-copy.so.2"
    shutil.copy(loaded[0], copy)
    script = tmp_path / "binding_with_its_copy.py"
    script.write_text(
        "import ctypes, sys\n"
        "load = ctypes.cdll.LoadLibrary\n"
        "ctypes.cdll.LoadLibrary = lambda name: load(sys.argv[2] if 'unicorn' in name else name)\n"
        "import unicorn, siminfo.unicorn\n"
        "ctypes.cdll.LoadLibrary = load\n"
        "uc = unicorn.Uc(unicorn.UC_ARCH_X86, unicorn.UC_MODE_64)\n"
        "uc.mem_map(0x1000, 0x1000)\n"
        "uc.mem_write(0x1000, bytes.fromhex('48a1000000f000000000'))\n"
        "ext = siminfo.unicorn.attach(uc, sys.argv[1], args='size=0x1000', native=True)\n"
        "uc.emu_start(0x1000, 0x100a)\n"
        "from unicorn.x86_const import UC_X86_REG_RAX\n"
        "print(uc.reg_read(UC_X86_REG_RAX).to_bytes(8, 'little'))\n"
        "ext.close()\n"
        "print(sorted({l.split()[-1] for l in open('/proc/self/maps') if 'libunicorn' in l}))\n"
    )
    done = subprocess.run([sys.executable, str(script), module_path, str(copy)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False,
                          env=package_environment())
    assert done.returncode == 0, done.stderr.decode(errors="replace")
    out = done.stdout.decode().splitlines()
    assert out[0] == repr(b"_EXTARGS")
    assert out[1] == repr([str(copy)]), "another libunicorn was loaded beside the copy (%s)" % system


def test_the_python_path_is_taken_when_asked_or_when_the_native_file_is_missing(
        module_path, tmp_path):
    uc = x86_engine()
    ext = siminfo.unicorn.attach(uc, module_path, args="size=0x1000", native=False)
    assert ext.access_path == "python"
    run(uc, load64(REGION))
    assert uc.reg_read(UC_X86_REG_RAX) == int.from_bytes(b"_EXTARGS", "little")
    ext.close()
    alone = tmp_path / "vorn_ext_siminfo.so"
    shutil.copy(module_path, alone)
    ext = siminfo.unicorn.attach(uc, str(alone), args="size=0x1000")
    assert ext.access_path == "python"
    assert ext.access_path_reason.startswith("there is no siminfo_unicorn_mmio.so beside the module")
    ext.close()
    with pytest.raises(siminfo.SiminfoError, match="cannot attach siminfo through the native path: "
                       "there is no siminfo_unicorn_mmio.so"):
        siminfo.unicorn.attach(uc, str(alone), args="size=0x1000", native=True)
