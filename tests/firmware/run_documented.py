#!/usr/bin/env python3
"""Runs one machine's commands from examples/firmware/README.md exactly as
they stand there, and checks what the firmware printed against the region
image those commands wrote.

    run_documented.py --readme README.md --machine NAME --source-root DIR
                      --tool SIMINFO_HOST --work DIR [--timeout SECONDS]

The README marks each machine's block of commands with a comment line,
<!-- machine: NAME -->, right before it. The block runs in a copy of
examples/firmware (and of guest/, which its Makefile reads the reader
header from) under bash -e, with the build's siminfo-host first on PATH and
a small environment (PATH, HOME, LANG), as in a fresh shell. It must end
with status 0, leave region.bin, and its output must hold the firmware's
lines with what region.bin holds:

    region: 0x<base>, from the device tree      (a block that runs
                                                 siminfo-host --dtb: the
                                                 base its loader is given)
    region: 0x<base>, the built-in base         (any other)

    entries: <the number of entries>
    _EXTARGS: <the argument text>
    _SIMPID: <the process id of the siminfo-host that wrote the image>
    SIMINFO_DEMO: <the value the block gave it>

Every failure is one line on standard error, "run_documented.py: ...",
followed by the commands' output, and exit status 1.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import driver  # noqa: E402
from doc_blocks import marked_block  # noqa: E402
from driver import Failure  # noqa: E402
from region_image import entries_of, value_in  # noqa: E402



def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--readme", required=True)
    parser.add_argument("--machine", required=True)
    parser.add_argument("--source-root", required=True)
    parser.add_argument("--tool", required=True, help="this build's siminfo-host")
    parser.add_argument("--work", required=True)
    parser.add_argument("--timeout", type=float, default=120.0)
    parser.add_argument("--tool-without-dtb", metavar="WHY",
                        help="siminfo-host has no --dtb, for this reason: skip a block that uses it")
    options = parser.parse_args()

    block = marked_block(options.readme, "machine", options.machine)
    uses_tree = "--dtb " in block
    if uses_tree and options.tool_without_dtb:
        print("SKIPPED firmware.%s: %s" % (options.machine, options.tool_without_dtb))
        return 77
    if os.path.isdir(options.work):
        shutil.rmtree(options.work)
    examples = os.path.join(options.work, "examples", "firmware")
    shutil.copytree(os.path.join(options.source_root, "examples", "firmware"), examples,
                    ignore=shutil.ignore_patterns("build", "*.bin"))
    shutil.copytree(os.path.join(options.source_root, "guest"),
                    os.path.join(options.work, "guest"))
    tools = os.path.join(options.work, "bin")
    os.makedirs(tools)
    os.symlink(os.path.abspath(options.tool), os.path.join(tools, "siminfo-host"))
    environment = {
        "PATH": tools + os.pathsep + os.environ.get("PATH", "/usr/bin:/bin"),
        "HOME": os.environ.get("HOME", options.work),
        "LANG": "C.UTF-8",
    }
    try:
        run = subprocess.run(["bash", "-e", "-c", block], cwd=examples, env=environment,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=options.timeout)
    except subprocess.TimeoutExpired as expired:
        output = (expired.output or b"").decode("utf-8", "replace")
        raise Failure("the commands did not finish within %d s (the firmware did not end its "
                      "run?)\n%s" % (options.timeout, output))
    output = run.stdout.decode("utf-8", "replace").replace("\r", "")
    if run.returncode != 0:
        raise Failure("the commands ended with status %d\n%s" % (run.returncode, output))
    image_path = os.path.join(examples, "region.bin")
    if not os.path.isfile(image_path):
        raise Failure("the commands left no region.bin\n" + output)
    with open(image_path, "rb") as f:
        entries = entries_of(f.read())

    def value(name):
        found = value_in(entries, name.encode())
        return "(not set)" if found is None else found.decode("utf-8", "replace")

    if value("SIMINFO_DEMO") == "(not set)":
        raise Failure("region.bin holds no SIMINFO_DEMO: the commands do not set it\n" + output)
    expected = [
        "entries: %d" % len(entries),
        "_EXTARGS: " + value("_EXTARGS"),
        "_SIMPID: " + value("_SIMPID"),
        "SIMINFO_DEMO: " + value("SIMINFO_DEMO"),
    ]
    lines = output.split("\n")
    if "entries: %d" % len(entries) not in lines:
        raise Failure("the firmware did not print %r\n%s" % (expected[0], output))
    start = lines.index(expected[0])
    # Where the firmware found the region: in the tree, at the loader's
    # address; else at the base it was built for.
    found = lines[start - 1] if start > 0 else ""
    if uses_tree:
        loader = re.search(r"-device loader,file=region\.bin,addr=(0x[0-9A-Fa-f]+)", block)
        if loader is None:
            raise Failure("the block writes a tree but loads no region.bin with -device loader")
        want = "region: 0x%x, from the device tree" % int(loader.group(1), 16)
        if found != want:
            raise Failure("the firmware printed %r before the entries, not %r\n%s"
                          % (found, want, output))
    elif not re.fullmatch(r"region: 0x[0-9a-f]+, the built-in base", found):
        raise Failure("the firmware printed %r before the entries, not the built-in base\n%s"
                      % (found, output))
    printed = lines[start:start + len(expected)]
    if printed != expected:
        raise Failure("the firmware printed %r, the image holds %r\n%s"
                      % (printed, expected, output))
    print("%s: the documented commands ran; the firmware printed what region.bin holds (%d "
          "entries, _SIMPID %s)" % (options.machine, len(entries), value("_SIMPID")))
    return 0


if __name__ == "__main__":
    driver.run(main)
