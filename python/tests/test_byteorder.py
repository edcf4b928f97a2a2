"""The byte-order table: read from the package's data file, and the one attach uses."""

import json

import unicorn

import siminfo.unicorn
from siminfo import byteorder


def test_the_table_is_the_data_files_in_unicorns_numbers():
    with open(byteorder.DATA_FILE, encoding="utf-8") as file:
        rows = json.load(file)["rows"]
    assert [row.name for row in byteorder.TABLE] == [row["name"] for row in rows]
    for row, data in zip(byteorder.TABLE, rows):
        mode = 0
        for flag in data["mode"]:
            mode |= getattr(unicorn, "UC_MODE_" + flag)
        assert row.arch == getattr(unicorn, "UC_ARCH_" + data["arch"]), row.name
        assert row.mode == mode, row.name
        assert row.reverse == data["reverse_bytes"], row.name


# Every row names an engine Unicorn opens, and attach gives the module that
# row's flag.
def test_attach_takes_reverse_bytes_from_the_engines_row(module_path, native):
    for row in byteorder.TABLE:
        uc = unicorn.Uc(row.arch, row.mode)
        # Low enough for every row: s390x starts with 24-bit addresses.
        ext = siminfo.unicorn.attach(uc, module_path, args="base=0x100000,size=0x4000",
                                     native=native)
        assert ext.cpu == row
        assert ext.reverse_bytes == row.reverse, row.name
        # read() puts a reversed read back in memory order: the module
        # reversed it only if it found the flag.
        assert ext.read(0, 4) == b"_EXT", row.name
        ext.close()
