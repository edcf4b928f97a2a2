"""The byte-order table: the same as the C++ adapter's, and the one attach uses."""

import unicorn

import siminfo.unicorn
from siminfo import byteorder
from conftest import given_path, run_program


def test_the_table_is_the_cpp_adapters_row_for_row():
    printed = run_program(given_path("SIMINFO_UNICORN_TABLE", "siminfo-unicorn-table program"))
    cpp_rows = []
    for line in printed.splitlines():
        arch, mode, reverse, name = line.split()
        cpp_rows.append((name, int(arch), int(mode), reverse == "1"))
    assert cpp_rows, "siminfo-unicorn-table printed no rows"
    assert [tuple(row) for row in byteorder.TABLE] == cpp_rows


def test_the_tables_numbers_are_unicorns():
    for name in dir(byteorder):
        if name.startswith("UC_"):
            assert getattr(byteorder, name) == getattr(unicorn, name), name


# Every row names an engine Unicorn opens, and attach gives the module that
# row's flag.
def test_attach_takes_reverse_bytes_from_the_engines_row(module_path):
    for row in byteorder.TABLE:
        uc = unicorn.Uc(row.arch, row.mode)
        ext = siminfo.unicorn.attach(uc, module_path, args="size=0x4000")
        assert ext.cpu == row
        assert ext.reverse_bytes == row.reverse, row.name
        # read() puts a reversed read back in memory order: the module
        # reversed it only if it found the flag.
        assert ext.read(0, 4) == b"_EXT", row.name
        ext.close()
