#!/usr/bin/env python3
"""Runs one machine's commands from examples/firmware/README.md exactly as
they stand there, and checks what the firmware printed against the region
image those commands wrote.

    run_documented.py --readme README.md --machine NAME --source-root DIR
                      --tool SIMINFO_HOST --work DIR [--timeout SECONDS]

The README marks each machine's block of commands with a comment line,
<!-- machine: NAME -->, right before it (another page may mark its blocks
<!-- KIND: NAME -->: --kind). The block runs in a copy of
examples/firmware (and of guest/, which its Makefile reads the reader
header from) under bash -e, with the build's siminfo-host first on PATH and
a small environment (PATH, HOME, LANG), as in a fresh shell. It must end
with status 0, leave region.bin, and its output must hold the firmware's
lines with what region.bin holds:

    region: 0x<base>, from the device tree      (a block that runs
                                                 siminfo-host --dtb: the
                                                 base its loader is given,
                                                 else the base= of --args)
    region: 0x<base>, the built-in base         (any other)

    entries: <the number of entries>
    _EXTARGS: <the argument text>
    _SIMPID: <the process id of the siminfo-host that wrote the image>
    SIMINFO_DEMO: <the value the block gave it>

A block that runs siminfo-qemu (--launcher) leaves no image either: there
the firmware's lines must show the base (--args base=, else 0xf0000000)
found in the device tree, as many entries as the block's `env -i` gives
variables plus _EXTARGS and _SIMPID, the argument text, QEMU's own process
id (the block echoes $! after starting siminfo-qemu in the background:
"QEMU's process id: N"), and the value of SIMINFO_DEMO.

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



def check_simulators_region(block, lines, output):
    """A block that runs a simulator with the extension itself (Spike's
    plug-in) leaves no image: the firmware's lines must show the argument
    text the block gives the extension (--device=siminfo,ARGS, or the --args
    of the tree's siminfo-host), the value it gives SIMINFO_DEMO, a process
    id, and where the region was found."""
    args = (re.search(r"--device=siminfo,(\S+)", block) or re.search(r"--args (\S+)", block))
    demo = re.search(r'SIMINFO_DEMO="([^"]*)"', block)
    if args is None or demo is None:
        raise Failure("the block gives the extension no arguments or sets no SIMINFO_DEMO")
    at = next((i for i, line in enumerate(lines) if line.startswith("entries: ")), None)
    if at is None or at == 0:
        raise Failure("the firmware printed no region and entries lines\n" + output)
    printed = lines[at - 1:at + 4]
    placed = re.search(r"--args \S*base=(0x[0-9A-Fa-f]+)", block)
    if "--dtb" in block and placed is not None:
        where = re.escape("region: 0x%x, from the device tree" % int(placed.group(1), 16))
    else:
        where = r"region: 0x[0-9a-f]+, the built-in base"
    patterns = [where, r"entries: [3-9][0-9]*|entries: [1-9][0-9]+",
                re.escape("_EXTARGS: " + args.group(1)), r"_SIMPID: [0-9]+",
                re.escape("SIMINFO_DEMO: " + demo.group(1))]
    if len(printed) != len(patterns) or not all(
            re.fullmatch(pattern, line) for pattern, line in zip(patterns, printed)):
        raise Failure("the firmware printed %r, not lines of the shapes %r\n%s"
                      % (printed, patterns, output))
    print("the documented commands ran; the firmware printed %r" % printed)
    return 0


def check_launched_region(block, lines, output):
    """A block that starts QEMU through siminfo-qemu: the region the firmware
    read is QEMU's own."""
    args = re.search(r"siminfo-qemu .*--args (\S+)", block)
    demo = re.search(r'SIMINFO_DEMO="([^"]*)"', block)
    given = re.search(r"env -i ((?:\S+=(?:\"[^\"]*\"|\S*) )+)", block)
    pid = next((line[len("QEMU's process id: "):] for line in lines
                if line.startswith("QEMU's process id: ")), None)
    if args is None or demo is None or given is None:
        raise Failure("the block runs siminfo-qemu without --args, SIMINFO_DEMO or env -i")
    if pid is None:
        raise Failure("the block did not say QEMU's process id\n" + output)
    variables = re.findall(r"(\S+?)=(?:\"[^\"]*\"|\S*)", given.group(1))
    placed = re.search(r"base=(0x[0-9A-Fa-f]+)", args.group(1))
    base = int(placed.group(1), 16) if placed else 0xF0000000
    expected = ["region: 0x%x, from the device tree" % base,
                "entries: %d" % (2 + len(variables)),
                "_EXTARGS: " + args.group(1),
                "_SIMPID: " + pid,
                "SIMINFO_DEMO: " + demo.group(1)]
    if expected[0] not in lines:
        raise Failure("the firmware did not print %r\n%s" % (expected[0], output))
    start = lines.index(expected[0])
    printed = lines[start:start + len(expected)]
    if printed != expected:
        raise Failure("the firmware printed %r, not %r\n%s" % (printed, expected, output))
    print("the documented commands ran; the firmware read QEMU's own region: %r" % printed)
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--readme", required=True)
    parser.add_argument("--machine", required=True)
    parser.add_argument("--source-root", required=True)
    parser.add_argument("--tool", required=True, help="this build's siminfo-host")
    parser.add_argument("--work", required=True)
    parser.add_argument("--timeout", type=float, default=120.0)
    parser.add_argument("--kind", default="machine",
                        help="the marker's kind: <!-- KIND: NAME --> (default machine)")
    parser.add_argument("--path", action="append", default=[],
                        help="a folder to put on PATH before the others (e.g. spike's)")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="a variable the documentation asks the reader to set")
    parser.add_argument("--simulator-makes-region", action="store_true",
                        help="the block runs a simulator that loads the extension (no image)")
    parser.add_argument("--launcher", help="this build's siminfo-qemu, for blocks that run it")
    parser.add_argument("--tool-without-dtb", metavar="WHY",
                        help="siminfo-host has no --dtb, for this reason: skip a block that uses it")
    options = parser.parse_args()

    block = marked_block(options.readme, options.kind, options.machine)
    uses_tree = "--dtb " in block or "siminfo-qemu " in block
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
    if options.launcher:
        os.symlink(os.path.abspath(options.launcher), os.path.join(tools, "siminfo-qemu"))
    environment = {
        "PATH": os.pathsep.join([tools] + options.path + [os.environ.get("PATH", "/usr/bin:/bin")]),
        "HOME": os.environ.get("HOME", options.work),
        "LANG": "C.UTF-8",
    }
    for setting in options.env:
        name, _, value = setting.partition("=")
        environment[name] = value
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
    lines = output.split("\n")
    if options.simulator_makes_region:
        return check_simulators_region(block, lines, output)
    if "siminfo-qemu " in block:
        return check_launched_region(block, lines, output)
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
    if "entries: %d" % len(entries) not in lines:
        raise Failure("the firmware did not print %r\n%s" % (expected[0], output))
    start = lines.index(expected[0])
    # Where the firmware found the region: in the tree, at the loader's
    # address; else at the base it was built for.
    found = lines[start - 1] if start > 0 else ""
    if uses_tree:
        # The base: where QEMU's loader puts the image, else the base= that
        # siminfo-host is given (a simulator maps the region there).
        placed = (re.search(r"-device loader,file=region\.bin,addr=(0x[0-9A-Fa-f]+)", block)
                  or re.search(r"--args \S*base=(0x[0-9A-Fa-f]+)", block))
        if placed is None:
            raise Failure("the block writes a tree but says no base (a loader's addr=, or base=)")
        want = "region: 0x%x, from the device tree" % int(placed.group(1), 16)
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
