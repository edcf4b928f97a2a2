#!/usr/bin/env python3
"""What siminfo-qemu costs a QEMU start, in one run:

    launch_ratio.py --launcher SIMINFO_QEMU --tool SIMINFO_HOST --qemu QEMU_AARCH64
                    --kernel VMLINUZ --busybox BUSYBOX --firmware ELF
                    [--rounds N] [--smoke]

Two starts of qemu-system-aarch64 on virt (-m 4G): a Linux boot (Debian's
arm64 kernel, with an initramfs whose init powers the guest off at once) and
a firmware start (an image that ends its run through semihosting, such as
tests/qemu's probe). Each is run through siminfo-qemu, and as the same QEMU
command with the region's image, its tree and its fw_cfg file made
beforehand by siminfo-host (what the three steps by hand give), in turn,
round after round; the times are of the whole process, from its start to
its end, and each case's median over the rounds is taken (after a first
round that is not counted). Prints the
medians and their ratios, and exits 1 when the Linux boot's is above the
goal of 1.2 (bench/README.md). --smoke makes one round and judges nothing:
the benchmark is kept from rotting by a ctest of it.
"""
import argparse
import os
import stat
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                "tests", "support"))
from cpio import cpio_newc  # noqa: E402

GOAL = 1.2
MACHINE = ["-M", "virt", "-cpu", "cortex-a57", "-m", "4G", "-nographic", "-nic", "none",
           "-no-reboot"]


def timed(command, env):
    started = time.monotonic()
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, env=env, check=False, timeout=120)
    took = time.monotonic() - started
    if done.returncode != 0:
        sys.exit("launch_ratio.py: %s ended with status %d:\n%s" % (
            " ".join(command), done.returncode, done.stdout.decode(errors="replace")))
    return took


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("launcher", "tool", "qemu", "kernel", "busybox", "firmware"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--smoke", action="store_true")
    options = parser.parse_args()
    rounds = 1 if options.smoke else options.rounds
    env = {"PATH": "/usr/bin:/bin", "SIMINFO_BENCH": "a run of launch_ratio.py"}
    work = tempfile.mkdtemp(prefix="launch-ratio.")

    with open(options.busybox, "rb") as file:
        busybox = file.read()
    init = b"#!/bin/busybox sh\n/bin/busybox poweroff -f\n"
    initrd = os.path.join(work, "initrd.cpio")
    with open(initrd, "wb") as file:
        file.write(cpio_newc([("bin", stat.S_IFDIR | 0o755, b""),
                              ("bin/busybox", stat.S_IFREG | 0o755, busybox),
                              ("init", stat.S_IFREG | 0o755, init)]))
    linux = MACHINE + ["-kernel", options.kernel, "-initrd", initrd,
                       "-append", "console=ttyAMA0 panic=-1 quiet"]
    firmware = MACHINE + ["-semihosting", "-kernel", options.firmware]

    # The three steps by hand, made once beforehand: the machine's tree
    # (dumped with each case's options), the region's image and the tree
    # with its node.
    def by_hand(case, name):
        dumped = os.path.join(work, name + "-machine.dtb")
        subprocess.run([options.qemu] + case + ["-machine", "dumpdtb=" + dumped],
                       stdin=subprocess.DEVNULL, capture_output=True, check=True)
        image = os.path.join(work, name + "-region.bin")
        tree = os.path.join(work, name + "-siminfo.dtb")
        subprocess.run([options.tool, "--format", "raw", "--output", image, "--dtb", dumped,
                        "--dtb-output", tree], env=env, capture_output=True, check=True)
        return [options.qemu] + case + [
            "-device", "loader,file=%s,addr=0xf0000000,force-raw=on" % image, "-dtb", tree,
            "-fw_cfg", "name=opt/siminfo,file=" + image]

    cases = {
        "linux": ([options.launcher, "--"] + [options.qemu] + linux, by_hand(linux, "linux")),
        "firmware": ([options.launcher, "--"] + [options.qemu] + firmware,
                     by_hand(firmware, "firmware")),
    }
    times = {(case, way): [] for case in cases for way in ("siminfo-qemu", "by hand")}
    # A first round, not counted, brings the files into the page cache.
    if not options.smoke:
        for through, plain in cases.values():
            timed(through, env)
            timed(plain, env)
    for _ in range(rounds):
        for case, (through, plain) in cases.items():
            times[(case, "siminfo-qemu")].append(timed(through, env))
            times[(case, "by hand")].append(timed(plain, env))
    ratios = {}
    for case in cases:
        through = statistics.median(times[(case, "siminfo-qemu")])
        plain = statistics.median(times[(case, "by hand")])
        ratios[case] = through / plain
        print("%-8s  siminfo-qemu %7.1f ms   by hand %7.1f ms   ratio %.2f%s" % (
            case, through * 1000, plain * 1000, ratios[case],
            "  (goal <= %.1f)" % GOAL if case == "linux" else ""))
    print("medians of %d rounds" % rounds)
    for name in os.listdir(work):
        os.remove(os.path.join(work, name))
    os.rmdir(work)
    if options.smoke:
        return 0
    return 0 if ratios["linux"] <= GOAL else 1


if __name__ == "__main__":
    sys.exit(main())
