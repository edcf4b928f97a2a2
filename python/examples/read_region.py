#!/usr/bin/env python3
"""Maps the siminfo region into a Unicorn x86-64 engine and has a target
program read it.

    python3 read_region.py [ARGUMENT_TEXT]

The target program is one instruction, a 64-bit load from the region's
first byte (mov rax, [0xF0000000]); the script prints the value it loaded,
which holds the region's first 8 bytes, then every entry of the region, read
through the attachment in memory order, and the trace lines the extension
wrote (the argument text defaults to "size=0x1000,debug", which switches
them on). The module is the one siminfo.find_module() finds: the one that
came with the package, or the file that SIMINFO_MODULE names.
"""

import sys

import unicorn
from unicorn.x86_const import UC_X86_REG_RAX

import siminfo
import siminfo.unicorn

CODE = 0x1000
LOAD_RAX = bytes.fromhex("48a1000000f000000000")  # mov rax, [0xf0000000]


def main(argv):
    args = argv[1] if len(argv) > 1 else "size=0x1000,debug"
    uc = unicorn.Uc(unicorn.UC_ARCH_X86, unicorn.UC_MODE_64)
    uc.mem_map(CODE, 0x1000)
    uc.mem_write(CODE, LOAD_RAX)
    trace = []
    try:
        ext = siminfo.unicorn.attach(uc, args=args, sink=trace.append)
    except siminfo.SiminfoError as error:
        print("read_region.py: %s" % error, file=sys.stderr)
        return 1
    with ext:
        uc.emu_start(CODE, CODE + len(LOAD_RAX))
        loaded = uc.reg_read(UC_X86_REG_RAX)
        print("the target loaded %#018x: %r" % (loaded, loaded.to_bytes(8, "little")))
        region = ext.read(0, ext.size)
    for entry in region.split(b"\0"):
        if not entry:
            break
        print(entry.decode("utf-8", "replace"))
    for line in trace:
        print("trace: " + line, end="")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
