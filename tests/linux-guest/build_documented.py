#!/usr/bin/env python3
"""Builds siminfo-read for a CPU that no program is built for, with the
commands docs/target.md gives for it, from an installed siminfo, and checks
the program against siminfo-host.

    build_documented.py --docs docs/target.md --cpu NAME --machine N --data msb|lsb
                        --build-dir BUILD --work DIR --runner QEMU_USER
                        --tool SIMINFO_HOST --fake-module FAKE_MODULE
                        [--version VERSION]

The build is installed (cmake --install) into WORK/prefix. The ```sh block
after <!-- cpu: NAME --> in the docs runs as it stands under bash -e in an
empty folder, with SIMINFO_PREFIX naming that prefix and a small
environment (PATH, HOME, LANG), as in a fresh shell. It must leave
./siminfo-read: a statically linked ELF program for the CPU (ELF machine N,
byte order msb or lsb) whose --version names the release. Then
compare_tools.py runs it under qemu-user against siminfo-host on region
images.

Every failure is one line on standard error, "build_documented.py: ...",
with the commands' output after it where there is one, and exit status 1.
"""
import argparse
import os
import shutil
import struct
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
import driver  # noqa: E402
from doc_blocks import marked_block  # noqa: E402
from driver import Failure  # noqa: E402

PT_INTERP = 3



def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False,
                          **kwargs)


def check_elf(path, machine, data):
    """A static ELF program for `machine` in byte order `data`."""
    with open(path, "rb") as f:
        image = f.read()
    if image[:4] != b"\x7fELF":
        raise Failure("%s is not an ELF file" % path)
    wide = image[4] == 2
    order = {1: "lsb", 2: "msb"}.get(image[5])
    if order != data:
        raise Failure("%s is %s, the CPU is %s" % (path, order, data))
    endian = "<" if order == "lsb" else ">"
    found = struct.unpack_from(endian + "H", image, 18)[0]
    if found != machine:
        raise Failure("%s is built for ELF machine %d, not %d" % (path, found, machine))
    if wide:
        phoff, = struct.unpack_from(endian + "Q", image, 32)
        phentsize, phnum = struct.unpack_from(endian + "HH", image, 54)
    else:
        phoff, = struct.unpack_from(endian + "I", image, 28)
        phentsize, phnum = struct.unpack_from(endian + "HH", image, 42)
    for i in range(phnum):
        kind, = struct.unpack_from(endian + "I", image, phoff + i * phentsize)
        if kind == PT_INTERP:
            raise Failure("%s is linked dynamically (it names a program interpreter): a guest's "
                          "initramfs has no shared libraries" % path)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--docs", required=True)
    parser.add_argument("--cpu", required=True)
    parser.add_argument("--machine", required=True, type=int, help="the ELF e_machine")
    parser.add_argument("--data", required=True, choices=["lsb", "msb"])
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runner", required=True, help="qemu-user for the CPU")
    parser.add_argument("--tool", required=True)
    parser.add_argument("--fake-module", required=True)
    parser.add_argument("--version", default="")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--timeout", type=float, default=120.0)
    options = parser.parse_args()

    block = marked_block(options.docs, "cpu", options.cpu)
    shutil.rmtree(options.work, ignore_errors=True)
    prefix = os.path.join(options.work, "prefix")
    folder = os.path.join(options.work, "build")
    os.makedirs(folder)
    installed = run([options.cmake, "--install", options.build_dir, "--prefix", prefix])
    if installed.returncode != 0:
        raise Failure("cmake --install %s failed\n%s"
                      % (options.build_dir, installed.stdout.decode(errors="replace")))

    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": os.environ.get("HOME", "/root"),
        "LANG": "C.UTF-8",
        "SIMINFO_PREFIX": prefix,
    }
    try:
        built = run(["bash", "-e", "-c", block], cwd=folder, env=env, timeout=options.timeout)
    except subprocess.TimeoutExpired:
        raise Failure("the commands did not finish within %d s" % options.timeout) from None
    output = built.stdout.decode(errors="replace")
    if built.returncode != 0:
        raise Failure("the commands for %s ended with status %d\n%s"
                      % (options.cpu, built.returncode, output))
    program = os.path.join(folder, "siminfo-read")
    if not os.path.isfile(program):
        raise Failure("the commands for %s left no ./siminfo-read\n%s" % (options.cpu, output))
    check_elf(program, options.machine, options.data)

    version = run([options.runner, program, "--version"])
    said = version.stdout.decode(errors="replace")
    if version.returncode != 0 or (options.version and options.version not in said):
        raise Failure("%s %s --version said %r (status %d), not the release %s"
                      % (options.runner, program, said, version.returncode, options.version))

    compared = run([sys.executable, os.path.join(HERE, "compare_tools.py"), "--reader", program,
                    "--runner", options.runner, "--tool", options.tool, "--fake-module",
                    options.fake_module, "--docs", options.docs,
                    "--work", os.path.join(options.work, "compare")])
    sys.stdout.write(compared.stdout.decode(errors="replace"))
    if compared.returncode != 0:
        raise Failure("the %s program built as documented does not match siminfo-host"
                      % options.cpu)
    print("build_documented.py: siminfo-read built for %s as docs/target.md says matches "
          "siminfo-host" % options.cpu)
    return 0


if __name__ == "__main__":
    driver.run(main)
