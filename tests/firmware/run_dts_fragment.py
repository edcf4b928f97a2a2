#!/usr/bin/env python3
"""Runs the commands of docs/devicetree.md that add the region's node to a
dumped tree by hand (the block marked <!-- commands: dts-fragment -->), as
they stand, and checks the tree they compile:

    run_dts_fragment.py --doc docs/devicetree.md --tool SIMINFO_HOST --work DIR

The block runs under bash -e in an empty folder and must leave
virt-siminfo.dtb. siminfo-host --dtb must then refuse that tree as one that
already describes the region at /siminfo@f0000000 (libfdt reads it and finds
the node), and the tree's source must hold the reservation with no-map.
"""
import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import driver  # noqa: E402
from doc_blocks import marked_block  # noqa: E402
from driver import Failure  # noqa: E402


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--doc", required=True)
    parser.add_argument("--tool", required=True, help="this build's siminfo-host")
    parser.add_argument("--work", required=True)
    options = parser.parse_args()
    block = marked_block(options.doc, "commands", "dts-fragment")
    if os.path.isdir(options.work):
        shutil.rmtree(options.work)
    os.makedirs(options.work)
    run = subprocess.run(["bash", "-e", "-c", block], cwd=options.work, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=120)
    output = run.stdout.decode("utf-8", "replace")
    tree = os.path.join(options.work, "virt-siminfo.dtb")
    if run.returncode != 0 or not os.path.isfile(tree):
        raise Failure("the commands ended with status %d and left %s\n%s"
                      % (run.returncode, "it" if os.path.isfile(tree) else "no virt-siminfo.dtb",
                         output))
    again = subprocess.run([options.tool, "--dtb", tree, "--dtb-output",
                            os.path.join(options.work, "again.dtb")],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    said = again.stderr.decode("utf-8", "replace")
    if again.returncode != 10 or "already describes a siminfo region (/siminfo@f0000000, " not in said:
        raise Failure("siminfo-host --dtb did not find the node in the tree (status %d): %s"
                      % (again.returncode, said))
    source = subprocess.run(["dtc", "-q", "-I", "dtb", "-O", "dts", tree], stdout=subprocess.PIPE,
                            check=True).stdout.decode()
    reserved = source[source.find("reserved-memory {"):]
    if "siminfo@f0000000" not in reserved or "no-map;" not in reserved:
        raise Failure("the tree's reserved-memory holds no siminfo@f0000000 with no-map:\n" + source)
    print("docs/devicetree.md's fragment compiles onto QEMU's tree, and the node is found there")
    return 0


if __name__ == "__main__":
    driver.run(main)
