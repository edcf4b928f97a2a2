"""Loading, checking and binding the module through ctypes, as a host does."""

import ctypes
import os
import sys

import pytest

import siminfo
from siminfo import abi
from conftest import given_path, run_program


@pytest.mark.parametrize(
    "case, error_type, words",
    [
        ("missing", siminfo.ModuleMissingError, ["there is no file"]),
        ("a directory", siminfo.ModuleMissingError, ["is a directory, not the module file",
                                                     "pass the path of vorn_ext_siminfo.so"]),
        ("not a library", siminfo.ModuleLoadError, ["the loader refused it"]),
        ("32-bit ELF", siminfo.ModuleLoadError, ["it is a 32-bit ELF file, and this Python is "
                                                 "64-bit: use a module built for 64-bit"]),
        ("ELF of another CPU", siminfo.ModuleLoadError, ["it is a 64-bit ELF file built for ",
                                                        ", another platform than this Python's"]),
        ("Windows DLL", siminfo.ModuleLoadError, ["it is a 64-bit PE file, built for Windows: "
                                                  "this Python needs a module built for Linux"]),
        ("fake_no_init", siminfo.MissingExportError, ["does not export vorn_ext_init"]),
        ("fake_no_version", siminfo.MissingExportError, ["does not export vorn_ext_get_version"]),
        ("fake_version2", siminfo.VersionError, ["interface version 2", "speaks version 1"]),
    ],
)
def test_a_module_that_cannot_serve_is_refused_with_a_reason(
    case, error_type, words, tmp_path, fake_module
):
    path = str(tmp_path / "vorn_ext_siminfo.so")
    if case == "a directory":
        path = str(tmp_path)
    elif case == "not a library":
        with open(path, "w") as file:
            file.write("not a shared library\n")
    elif case == "32-bit ELF":
        # An ELF header of class 1 (32-bit), the rest zeros.
        with open(path, "wb") as file:
            file.write(b"\x7fELF\x01\x01\x01" + bytes(57))
    elif case == "ELF of another CPU":
        # A 64-bit shared object (e_type 3) for AArch64 (183), or for x86-64
        # (62) where this Python runs on AArch64.
        with open(sys.executable, "rb") as file:
            ours = int.from_bytes(file.read(20)[18:20], "little")
        theirs = 62 if ours == 183 else 183
        with open(path, "wb") as file:
            file.write(b"\x7fELF\x02\x01\x01" + bytes(9) + (3).to_bytes(2, "little")
                       + theirs.to_bytes(2, "little") + bytes(44))
    elif case == "Windows DLL":
        # "MZ", the PE header's offset at 0x3C, then "PE\0\0" and AMD64.
        with open(path, "wb") as file:
            file.write(b"MZ" + bytes(58) + (64).to_bytes(4, "little") + b"PE\0\0\x64\x86")
    elif case != "missing":
        path = fake_module(case)

    with pytest.raises(error_type) as raised:
        siminfo.load(path)
    message = str(raised.value)
    assert "\n" not in message
    assert path in message
    for word in words:
        assert word in message
    if case == "not a library":
        assert "-bit" not in message  # no word of pointer sizes for a text file
    assert raised.value.path == path
    if error_type is siminfo.MissingExportError:
        assert message.split("does not export ")[1].startswith(raised.value.name)
    if error_type is siminfo.VersionError:
        assert raised.value.version == 2


def compiled_layout(variable, what):
    lines = run_program(given_path(variable, what)).splitlines()
    return {line.split()[0]: tuple(int(word) for word in line.split()[1:]) for line in lines}


def declared_layout(records):
    declared = {}
    for name, record in records.items():
        declared[name] = (ctypes.sizeof(record),)
        for field in record._fields_:
            member = getattr(record, field[0])
            declared["%s.%s" % (name, field[0])] = (member.offset, member.size)
    return declared


def with_4_byte_pointers(record):
    """`record` as ctypes lays it out in a 32-bit process: every pointer and
    function pointer (alone or in an array) one 4-byte word."""
    pointers = (ctypes.c_void_p, ctypes._Pointer, ctypes._CFuncPtr)
    fields = []
    for name, kind in record._fields_:
        if issubclass(kind, pointers):
            kind = ctypes.c_uint32
        elif issubclass(kind, ctypes.Array) and issubclass(kind._type_, pointers):
            kind = ctypes.c_uint32 * kind._length_
        fields.append((name, kind))
    return type(record.__name__ + "32", (ctypes.Structure,), {"_fields_": fields})


def test_the_ctypes_records_have_the_compilers_layout():
    records = {"vorn_ext_host": abi.VornExtHost, "vorn_ext_desc": abi.VornExtDesc}
    assert declared_layout(records) == compiled_layout("SIMINFO_LAYOUT_DUMP", "layout program")


def test_with_4_byte_pointers_the_records_have_the_32_bit_compilers_layout():
    records = {
        "vorn_ext_host": with_4_byte_pointers(abi.VornExtHost),
        "vorn_ext_desc": with_4_byte_pointers(abi.VornExtDesc),
    }
    compiled = compiled_layout("SIMINFO_LAYOUT_DUMP32", "32-bit layout program (gcc -m32)")
    assert compiled["vorn_ext_desc"] == (36,)  # the fixed layout of nine words
    assert declared_layout(records) == compiled


class RecordingHost:
    """A services record of the test's own, with callbacks that record what
    the module hands them."""

    def __init__(self, reverse_bytes=0):
        self.messages = []
        self.maps = []
        self.formatter = siminfo.TraceFormatter()
        self.record = abi.VornExtHost()
        self.record.reverse_bytes = reverse_bytes
        self._message = abi.MESSAGE_FN(self._on_message)
        self._map_region = abi.MAP_REGION_FN(self._on_map_region)
        self.record.message = self._message
        self.record.map_region = self._map_region

    def _on_message(self, handle, level, format_address, va_list):
        self.messages.append((handle, level, self.formatter.format(format_address, va_list)))
        return 0

    def _on_map_region(self, handle, base, size, flags, reserved):
        self.maps.append((handle, base, size, flags, reserved))
        return 0


def read(desc, offset, size):
    buffer = (ctypes.c_uint8 * size)()
    desc.read_mem(offset, buffer, size)
    return bytes(buffer)


# Each member the module reads is where the declaration puts it: the module
# finds our callbacks and flag, and we find its slots.
def test_the_real_module_binds_through_the_declared_records(module_path):
    module = siminfo.load(module_path)
    assert module.version == siminfo.INTERFACE_VERSION
    host = RecordingHost()
    desc = module.bind(host.record, 0xC0FFEE01)

    assert ctypes.addressof(desc.host.contents) == ctypes.addressof(host.record)
    assert desc.host_handle == 0xC0FFEE01
    assert desc.reserved == 0
    assert desc.create(b"base=0x80000000,size=0x1000,debug,x") == 1
    assert desc.setup() != 0
    assert host.maps == [(0xC0FFEE01, 0x80000000, 0x1000, 0, 0)]
    assert host.messages == [(0xC0FFEE01, 100, "vorn_ext_setup called\n")]

    assert read(desc, 0, 4) == b"_EXT"
    host.record.reverse_bytes = 1  # read afresh at every read
    assert read(desc, 0, 4) == b"TXE_"
    assert read(desc, 9, 6) == b"base=0"[::-1]
    desc.write_mem(0x10, None, 2)
    assert desc.reset() != 0
    assert [text for _, _, text in host.messages[1:]] == [
        "vorn_ext_read_mem(offset=0x0,size=0x4) called\n",
        "vorn_ext_read_mem(offset=0x0,size=0x4) called\n",
        "vorn_ext_read_mem(offset=0x9,size=0x6) called\n",
        "vorn_ext_write_mem(offset=0x10,size=0x2) called\n",
        "vorn_ext_reset called\n",
    ]

    # Binding again rebinds the one descriptor, and calls carry the new handle.
    second = RecordingHost()
    again = module.bind(second.record, 7)
    assert ctypes.addressof(again) == ctypes.addressof(desc)
    assert again.host_handle == 7
    again.destroy()
    assert second.messages == [(7, 100, "vorn_ext_destroy called\n")]
    assert len(host.messages) == 6
    module.unload()



def test_with_no_path_the_module_is_found_and_a_failure_names_where_it_looked(
    module_path, tmp_path, monkeypatch
):
    # SIMINFO_MODULE first.
    monkeypatch.setenv("SIMINFO_MODULE", module_path)
    assert siminfo.find_module() == module_path
    module = siminfo.load()
    assert module.path == module_path
    module.unload()
    # Naming no file is an error of its own.
    monkeypatch.setenv("SIMINFO_MODULE", str(tmp_path / "nothing.so"))
    with pytest.raises(siminfo.ModuleMissingError, match="SIMINFO_MODULE names .*nothing.so"):
        siminfo.load()
    # Without it: the module beside the package (none in the source tree),
    # then the installed places, all named when none has one.
    monkeypatch.delenv("SIMINFO_MODULE")
    monkeypatch.setattr(siminfo.module, "_installed_places", lambda: [str(tmp_path / "lib" / "x")])
    with pytest.raises(siminfo.ModuleMissingError) as raised:
        siminfo.find_module()
    message = str(raised.value)
    assert os.path.dirname(siminfo.module.__file__) in message
    assert str(tmp_path / "lib") in message
    assert "SIMINFO_MODULE is not set" in message
