"""The byte-order table: the one attach uses, row by row."""

import unicorn

import siminfo.unicorn
from siminfo import byteorder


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
