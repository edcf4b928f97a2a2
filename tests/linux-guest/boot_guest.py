#!/usr/bin/env python3
"""Boots a Debian kernel in QEMU with a siminfo region and runs siminfo-read.

    boot_guest.py --guest aarch64 --route fw_cfg --cache DIR --reader PROGRAM
                  --tool SIMINFO_HOST --fake-module FAKE_MODULE --qemu QEMU
                  --work DIR

The region image is written by this build's siminfo-host (--format raw
--output) with an environment of the test's own, and given to the guest one
of two ways: QEMU's generic loader puts it into the guest's memory, where
/dev/mem reaches it once the kernel leaves that memory alone (mem=, or
memmap= on x86), or -fw_cfg makes it the fw_cfg file opt/siminfo, which the
kernel's qemu_fw_cfg module shows in sysfs. An initramfs made here (the
guest's busybox, the static siminfo-read, the module) runs siminfo-read and
prints its exit status, its standard output (in hex, so that every byte
survives the serial console) and its standard error between markers, then
powers the guest off.

Each route expects what siminfo-host shows for the same image (through the
stand-in module, which serves an image file), byte for byte, or a failure
whose message names the cause:

    dev_mem              the image at the machine's base, through /dev/mem
    fw_cfg               the fw_cfg file (siminfo-read with no options), and
                         with --size alone, which still finds it and reads
                         that many bytes of it
    dev_mem_system_ram   the base is System RAM: mapping is refused, saying so
    fw_cfg_missing       no fw_cfg file: siminfo-read says so and falls back
                         to /dev/mem at 0xf0000000
    dev_mem_unmapped     nothing at all at 0xf0000000 (aarch64 virt with 1 GiB,
                         no image loaded): the read faults, and siminfo-read
                         says so instead of dying of SIGBUS
    dt_in_ram            the machine's tree, dumped with the same options,
                         with the region's node that siminfo-host --dtb adds
                         for an image at 0x60000000, inside the kernel's RAM
                         (kept out of it by the node's reserved-memory entry),
                         and after it a second region node at 0xf0000000,
                         which comes later in the tree's order: siminfo-read
                         with no options finds the first and reads the SRAM
                         driver's file as root; then, in the same boot, as
                         uid 65534 after the documented chmod 0444 of that
                         file. Where the guest has the fw_cfg driver the
                         image is the fw_cfg file too: root reads that first;
                         uid 65534, who may not, is told so and goes on to
                         the tree; and root again, once the driver is
                         unloaded, finds the tree's node
    dt_above_mem         the same for an image at 0xf0000000, above the RAM
                         the kernel is given (mem=2G), with no second node
                         and no fw_cfg file; uid 65534 reads it after a
                         chgrp and chmod 0440 that leave it out (told who
                         may read the file), then after chmod 0444
    acpi                 x86-64: the ACPI table of docs/devicetree.md, compiled
                         by its commands and added with -acpitable, for the
                         image at 0x40000000: siminfo-read with no options
                         finds the platform device as root; then as uid
                         65534, which /proc/iomem shows no address:
                         siminfo-read says so

    siminfo_qemu         QEMU started by siminfo-qemu (--launcher), which loads
                         the real module in the process that becomes QEMU,
                         with an environment of values with '=' and spaces
                         and an empty one: each run's listing must hold
                         QEMU's own process id (what -pidfile says, read
                         while the guest runs) and exactly QEMU's environment
                         (/proc/PID/environ), in its order. aarch64: the
                         fw_cfg file first, then the tree's node once the
                         fw_cfg driver is unloaded; armhf: the tree's node;
                         x86-64 (--acpi): the fw_cfg file, then the ACPI
                         table's platform device

    documented_siminfo_qemu  the initramfs of docs/target.md, booted by the
                         command of "Through siminfo-qemu" for the guest as
                         it stands (docs/target.md): its siminfo-read finds
                         the region (aarch64: the tree's node; x86-64: the
                         ACPI table's device) and lists QEMU's own process
                         id and exactly the variables the command gives

    documented_initramfs  the initramfs of docs/target.md, made by its
                         commands as they stand with the guest's busybox,
                         booted with the image at the machine's base for
                         /dev/mem: its siminfo-read, run with no options,
                         finds the region at the default base and lists it;
                         then the shell it starts powers the guest off

Where a route reads as root and then as uid 65534, both runs share one boot
and each is checked on its own.

The boot is bounded (60 s); on any failure the guest's console is printed.
Exit status 0 when everything matched.
"""

import argparse
import os
import re
import select
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from cpio import cpio_newc  # noqa: E402
from doc_blocks import marked_block  # noqa: E402

BOOT_SECONDS = 60

# Per guest: the QEMU machine, the console, where the image goes for
# /dev/mem and what keeps the kernel off it. 0x48000000 is RAM that the
# kernel manages on each of them.
GUESTS = {
    "aarch64": {
        "arch": "arm64",
        "machine": ["-M", "virt", "-cpu", "cortex-a57", "-m", "4G"],
        "console": "ttyAMA0",
        "base": 0xF0000000,
        "keep_out": "mem=2G",
        "has_fw_cfg": True,
        # RAM ends at 0x80000000, and no device answers at 0xF0000000.
        "unmapped_machine": ["-M", "virt", "-cpu", "cortex-a57", "-m", "1G"],
    },
    "armhf": {
        "arch": "armhf",
        "machine": ["-M", "virt", "-cpu", "cortex-a15", "-m", "4G"],
        "console": "ttyAMA0",
        "base": 0xF0000000,
        "keep_out": "mem=2G",
        # Debian's armhf kernel (6.1, LPAE) dies as it starts init when it
        # is given all of the 4 GiB, which reach past 4 GiB physical; it
        # boots with mem=2G, which every route gives it.
        "always": ["mem=2G"],
    },
    "x86_64": {
        "arch": "amd64",
        "machine": ["-M", "q35", "-m", "2G"],
        "console": "ttyS0",
        "has_fw_cfg": True,
        # 0xF0000000 lies in q35's PCI hole, where the loader writes nothing.
        "base": 0x40000000,
        "keep_out": "memmap=16K$0x40000000",
    },
}

ROUTES = ("dev_mem", "fw_cfg", "dev_mem_system_ram", "fw_cfg_missing", "dev_mem_unmapped",
          "dt_in_ram", "dt_above_mem", "acpi", "documented_initramfs", "siminfo_qemu",
          "documented_siminfo_qemu")
# Where the device-tree routes put the image: clear of the initrd, which
# QEMU loads at the start of RAM + 128 MiB (0x48000000).
DT_IN_RAM_BASE = 0x60000000
# What the guest's init runs before siminfo-read as uid 65534 (docs/devicetree.md).
SRAM_FILE = "/sys/bus/platform/devices/*.siminfo/*.sram"
MAKE_READABLE = "chmod 0444 " + SRAM_FILE
AS_NOBODY = "su -s /bin/sh nobody -c /siminfo-read"
# A second region node, which the tree's order puts after the one that
# siminfo-host adds: siminfo-read must read the first.
SECOND_NODE = """
/ {
	siminfo@f0000000 {
		compatible = "siminfo,region";
		reg = <%s>;
	};
};
"""
REGION_SIZE = 0x4000
RAM_BASE = 0x48000000


def fail(text):
    print("boot_guest.py: " + text, file=sys.stderr)
    sys.exit(1)


def initramfs(busybox, reader, module, commands, load_module):
    """The guest's whole user space: busybox, siminfo-read, the module, and
    an init that runs each of `commands` in turn and reports each run on the
    console between markers of its own number."""
    reports = []
    for number, command in enumerate(commands):
        reports += [
            "{ " + command + "; } >/out 2>/err",
            'echo "SIMINFO-%d-STATUS $?"' % number,
            "echo SIMINFO-%d-OUT-BEGIN" % number,
            "od -An -v -tx1 /out",
            "echo SIMINFO-%d-OUT-END" % number,
            "echo SIMINFO-%d-ERR-BEGIN" % number,
            "cat /err",
            "echo SIMINFO-%d-ERR-END" % number,
        ]
    script = "\n".join(
        [
            "#!/bin/busybox sh",
            "/bin/busybox --install -s /bin",
            "mount -t proc proc /proc",
            "mount -t sysfs sysfs /sys",
            "mount -t devtmpfs devtmpfs /dev",
        ]
        + (["insmod /qemu_fw_cfg.ko"] if load_module else [])
        + reports
        + ["poweroff -f", ""]
    )
    directory = stat.S_IFDIR | 0o755
    program = stat.S_IFREG | 0o755
    text = stat.S_IFREG | 0o644
    entries = [
        ("bin", directory, b""),
        ("proc", directory, b""),
        ("sys", directory, b""),
        ("dev", directory, b""),
        ("etc", directory, b""),
        # For su to uid 65534.
        ("etc/passwd", text, b"root:x:0:0:root:/:/bin/sh\nnobody:x:65534:65534:nobody:/:/bin/sh\n"),
        ("etc/group", text, b"root:x:0:\nnogroup:x:65534:\n"),
        ("bin/busybox", program, busybox),
        ("init", program, script.encode()),
        ("siminfo-read", program, reader),
    ]
    if module is not None:
        entries.append(("qemu_fw_cfg.ko", stat.S_IFREG | 0o644, module))
    return cpio_newc(entries)


def run(command, **kwargs):
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False, **kwargs)


def between(console, begin, end):
    match = re.search(re.escape(begin) + r"\r?\n(.*?)" + re.escape(end), console, re.S)
    return match.group(1) if match else None


def guest_report(console, number):
    """What the init reported of its run `number` (initramfs()): its exit
    status, its standard output as bytes and its standard error as text; None
    when the console does not hold the report."""
    status = re.search(r"SIMINFO-%d-STATUS (\d+)" % number, console)
    out_hex = between(console, "SIMINFO-%d-OUT-BEGIN" % number, "SIMINFO-%d-OUT-END" % number)
    err_text = between(console, "SIMINFO-%d-ERR-BEGIN" % number, "SIMINFO-%d-ERR-END" % number)
    if status is None or out_hex is None or err_text is None:
        return None
    return (int(status.group(1)), bytes(int(byte, 16) for byte in out_hex.split()),
            err_text.replace("\r", ""))


def documented_initrd(args, files):
    """The documentation's initramfs, made by its commands as they stand."""
    if args.docs is None:
        fail("the documented routes need --docs docs/target.md")
    made = run(["bash", "-e", "-c", marked_block(args.docs, "commands", "initramfs")],
               cwd=args.work, stdin=subprocess.DEVNULL,
               env=dict(os.environ, BUSYBOX=os.path.join(files, "busybox"),
                        SIMINFO_READ=args.reader))
    initrd = os.path.join(args.work, "initrd.cpio")
    if made.returncode != 0 or not os.path.isfile(initrd):
        fail("the documented commands did not make initrd.cpio: " +
             (made.stdout + made.stderr).decode(errors="replace"))
    return initrd


def until_powered_off(command, watch=None, **kwargs):
    """Runs `command` (QEMU, or what starts it) with the guest's console on
    its standard input and output; once the init's shell shows its prompt it
    is told to power the guest off. While it runs, `watch(pid)` is called
    with its process id until it returns something other than None. Returns
    the console, and what `watch` returned."""
    process = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, **kwargs)
    seen = b""
    told = False
    found = None
    deadline = time.monotonic() + BOOT_SECONDS
    while time.monotonic() < deadline:
        ready, _, _ = select.select([process.stdout], [], [], 0.5)
        if ready:
            chunk = os.read(process.stdout.fileno(), 65536)
            if not chunk:
                break
            seen += chunk
        if watch is not None and found is None:
            found = watch(process.pid)
        if not told and b"/ # " in seen:
            process.stdin.write(b"poweroff -f\n")
            process.stdin.flush()
            told = True
    try:
        process.wait(timeout=max(1.0, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        seen += b"\n[boot_guest.py: no power-off within %d s]\n" % BOOT_SECONDS
    return seen.decode(errors="replace"), found


def qemu_below(root):
    """The process id of the qemu-system-* process that is `root` or below
    it, or None."""
    parents = {}
    programs = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as file:
                fields = file.read().rsplit(")", 1)[1].split()
            parents[int(entry)] = int(fields[1])
            programs[int(entry)] = os.path.basename(os.readlink("/proc/%s/exe" % entry))
        except (OSError, IndexError, ValueError):
            continue
    for pid, program in programs.items():
        if program.startswith("qemu-system-"):
            ancestor = pid
            while ancestor in parents and ancestor != root and ancestor > 1:
                ancestor = parents[ancestor]
            if ancestor == root:
                return pid
    return None


def boot_documented_siminfo_qemu(args, files):
    """The documentation's initramfs, booted by its siminfo-qemu command."""
    initrd_made = documented_initrd(args, files)
    block = marked_block(args.docs, "commands", "siminfo-qemu-" + args.guest)
    vmlinuz = os.path.join(args.work, "vmlinuz")
    if os.path.lexists(vmlinuz):
        os.remove(vmlinuz)
    os.symlink(os.path.join(files, "vmlinuz"), vmlinuz)
    tools = os.path.join(args.work, "bin")
    os.makedirs(tools, exist_ok=True)
    for program in (args.launcher, args.qemu):
        link = os.path.join(tools, os.path.basename(program))
        if os.path.lexists(link):
            os.remove(link)
        os.symlink(os.path.abspath(program), link)
    console, qemu_pid = until_powered_off(
        ["bash", "-e", "-c", block], watch=qemu_below, cwd=args.work,
        env={"PATH": tools + ":/usr/bin:/bin", "HOME": args.work})
    text = console.replace("\r", "")
    given = re.search(r"env -i ((?:\S+=(?:\"[^\"]*\"|\S*) )+)", block)
    extension_args = re.search(r"--args (\S+)", block)
    expected = []
    if extension_args:
        expected.append("_EXTARGS=" + extension_args.group(1))
    expected.append("_SIMPID=%s" % qemu_pid)
    for name, value in re.findall(r'(\S+?)=("[^"]*"|\S*)', given.group(1) if given else ""):
        value = value.strip('"')
        expected.append("%s=%s" % (name, tools + ":/usr/bin:/bin" if value == "$PATH" else value))
    listing = "\n".join(expected) + "\n"
    found_by = {"aarch64": "found by the device tree's /siminfo@f0000000",
                "x86_64": "found by the platform device PRP0001:00"}[args.guest]
    problems = []
    if qemu_pid is None:
        problems.append("no QEMU process was seen below the documented command")
    if initrd_made and listing not in text:
        problems.append("the guest's console does not show the listing:\n" + listing)
    if found_by not in text:
        problems.append("siminfo-read did not say it was " + found_by)
    if "no power-off within" in text:
        problems.append("the shell did not power the guest off")
    if problems:
        print("\n".join(problems))
        print("--- the documented command:\n" + block)
        print("--- the guest's console:\n" + console)
        return 1
    print("%s, documented_siminfo_qemu: the documented command boots, and siminfo-read lists "
          "QEMU's pid %s and the variables it gives, %s" % (args.guest, qemu_pid, found_by))
    return 0


def boot_documented_initramfs(args, guest, files, qemu, append, image, listing):
    """The documentation's initramfs, made and booted as it stands."""
    initrd = documented_initrd(args, files)
    qemu += ["-device", "loader,file=%s,addr=0x%x,force-raw=on" % (image, guest["base"]),
             "-kernel", os.path.join(files, "vmlinuz"), "-initrd", initrd,
             "-append", " ".join(append + [guest["keep_out"]] + guest.get("always", []))]
    console, _ = until_powered_off(qemu)
    text = console.replace("\r", "")
    problems = []
    if listing.decode(errors="replace") not in text:
        problems.append("the guest's console does not show siminfo-host's listing of the image")
    if "(found by the default base)" not in text:
        problems.append("siminfo-read did not say it found the region at the default base")
    if "no power-off within" in text:
        problems.append("the shell did not power the guest off")
    if problems:
        print("\n".join(problems))
        print("--- the QEMU command: " + " ".join(qemu))
        print("--- the guest's console:\n" + console)
        return 1
    print("%s, documented_initramfs: the documentation's initramfs lists the region and powers "
          "off" % args.guest)
    return 0


# siminfo-qemu's route: what each guest reads, in turn, and where it says
# it found the region.
LAUNCHED = {
    "aarch64": {"options": [], "base": 0xF0000000, "load_module": True,
                "runs": [("/siminfo-read", "found by the fw_cfg file"),
                         ("rmmod qemu_fw_cfg && /siminfo-read",
                          "found by the device tree's /siminfo@f0000000")]},
    "armhf": {"options": [], "base": 0xF0000000, "load_module": False,
              "runs": [("/siminfo-read", "found by the device tree's /siminfo@f0000000")]},
    "x86_64": {"options": ["--acpi"], "base": 0x40000000, "load_module": True,
               "runs": [("/siminfo-read", "found by the fw_cfg file"),
                        ("rmmod qemu_fw_cfg && /siminfo-read",
                         "found by the platform device PRP0001:00")]},
}


def boot_through_launcher(args, guest, files, qemu, append, busybox, reader, module):
    """QEMU started by siminfo-qemu: the region holds QEMU's own id and
    environment, and the guest finds it by each of its routes."""
    launched = LAUNCHED[args.guest]
    environment = {
        "SIMINFO_GUEST": "%s through siminfo-qemu" % args.guest,
        "WITH_EQUALS": "x=y=z",
        "EMPTY": "",
        "SPACES": "a b  c",
        "PATH": "/usr/bin:/bin",
    }
    extension_args = "size=0x%x,base=0x%x" % (REGION_SIZE, launched["base"])
    runs = launched["runs"]
    initrd = os.path.join(args.work, "initramfs.cpio")
    with open(initrd, "wb") as file:
        file.write(initramfs(busybox, reader, module, [command for command, _ in runs],
                             launched["load_module"]))
    pidfile = os.path.join(args.work, "qemu.pid")
    if os.path.exists(pidfile):
        os.remove(pidfile)
    append = append + [option for option in guest.get("always", []) if option not in append]
    command = ([args.launcher, "--args", extension_args] + launched["options"] + ["--"] + qemu +
               ["-kernel", os.path.join(files, "vmlinuz"), "-initrd", initrd,
                "-append", " ".join(append), "-pidfile", pidfile])

    def pid_and_environment(started):
        """QEMU's pid file, which it writes as it starts, and its environment,
        both read while it runs; None until the file is there."""
        if not os.path.isfile(pidfile):
            return None
        with open(pidfile) as file:
            text = file.read().strip()
        if not text:
            return None
        try:
            with open("/proc/%s/environ" % text, "rb") as file:
                return (int(text), started,
                        [entry.decode() for entry in file.read().split(b"\0") if entry])
        except OSError as error:
            return (int(text), started, ["(cannot read: %s)" % error])

    console, seen_running = until_powered_off(command, watch=pid_and_environment, env=environment)
    written_pid, started_pid, qemu_environment = seen_running or (None, None, None)
    with open(os.path.join(args.work, "console.log"), "w", encoding="utf-8") as file:
        file.write(console)

    problems = []
    if written_pid is None or written_pid != started_pid:
        problems.append("QEMU's pid file says %s, and siminfo-qemu was started as %s: the exec "
                        "did not keep the process" % (written_pid, started_pid))
    given = ["%s=%s" % pair for pair in environment.items()]
    if qemu_environment != given:
        problems.append("QEMU ran with the environment %r, not %r" % (qemu_environment, given))
    expected = "".join(line + "\n" for line in
                       ["_EXTARGS=" + extension_args, "_SIMPID=%s" % started_pid] + given).encode()
    said = []
    for number, (guest_command, found_by) in enumerate(runs):
        report = guest_report(console, number)
        if report is None:
            problems.append("%s: the guest did not report siminfo-read's run" % guest_command)
            continue
        status, out, err_text = report
        if status != 0 or out != expected:
            problems.append("%s: siminfo-read exited with %d and listed:\n%s\nnot:\n%s" % (
                guest_command, status, out.decode(errors="replace"),
                expected.decode(errors="replace")))
        if found_by not in err_text:
            problems.append("%s: siminfo-read did not say it was %s:\n%s" % (
                guest_command, found_by, err_text))
        said.append(found_by)
    if problems:
        print("\n".join(problems))
        print("--- the command: " + " ".join(command))
        print("--- the guest's console:\n" + console)
        return 1
    print("%s, siminfo_qemu: QEMU's pid %s and environment in the region, %s" % (
        args.guest, started_pid, "; ".join(said)))
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--guest", choices=sorted(GUESTS), required=True)
    parser.add_argument("--route", choices=ROUTES, required=True)
    parser.add_argument("--cache", required=True, help="scripts/fetch-linux-guests.sh's folder")
    parser.add_argument("--reader", required=True, help="the guest's static siminfo-read")
    parser.add_argument("--tool", required=True, help="this build's siminfo-host")
    parser.add_argument("--fake-module", required=True, help="the stand-in module (fake_ok)")
    parser.add_argument("--qemu", required=True)
    parser.add_argument("--docs", help="docs/devicetree.md, whose ACPI table the acpi routes use")
    parser.add_argument("--launcher", help="this build's siminfo-qemu, for the siminfo_qemu route")
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    guest = GUESTS[args.guest]
    route = args.route
    os.makedirs(args.work, exist_ok=True)
    files = os.path.join(args.cache, guest["arch"])

    def cached(name, needed=True):
        path = os.path.join(files, name)
        if os.path.isfile(path):
            with open(path, "rb") as file:
                return file.read()
        if needed:
            fail("%s is missing: run scripts/fetch-linux-guests.sh %s" % (path, args.cache))
        return None

    busybox = cached("busybox")
    module = cached("qemu_fw_cfg.ko", needed=route in ("fw_cfg", "siminfo_qemu") and
                    guest.get("has_fw_cfg", False))
    with open(args.reader, "rb") as file:
        reader = file.read()

    # QEMU's command line, up to the image and the kernel.
    machine = guest["machine"]
    if route == "dev_mem_unmapped":
        if "unmapped_machine" not in guest:
            fail("the %s guest has no machine with nothing at 0xf0000000" % args.guest)
        machine = guest["unmapped_machine"]
    # -nic none: the default network card wants an option ROM that QEMU
    # installed without its recommended packages does not have.
    qemu = [args.qemu] + machine + ["-nographic", "-no-reboot", "-nic", "none", "-monitor", "none"]

    # The region, written by the real module with an environment of our own;
    # for the device-tree routes, at the route's base, with the machine's
    # tree and the node added.
    image = os.path.join(args.work, "region.bin")
    environment = {
        "SIMINFO_GUEST": "%s booted through %s" % (args.guest, route),
        "HOME": "/home/guest",
        "PATH": "/usr/bin:/bin",
    }
    extension_args = "size=0x%x,guest=%s" % (REGION_SIZE, args.guest)
    base = guest["base"]
    tree = None
    if route.startswith("dt_"):
        base = DT_IN_RAM_BASE if route.startswith("dt_in_ram") else 0xF0000000
        extension_args += ",base=0x%x" % base
        dumped = os.path.join(args.work, "machine.dtb")
        tree = os.path.join(args.work, "machine-siminfo.dtb")
        dump = list(qemu)
        dump[dump.index("virt")] = "virt,dumpdtb=" + dumped
        dumping = run(dump, stdin=subprocess.DEVNULL)
        if dumping.returncode != 0 or not os.path.isfile(dumped):
            fail("QEMU did not dump its tree: " + dumping.stderr.decode(errors="replace"))
    written = run(
        [args.tool, "--args", extension_args, "--format", "raw", "--output", image]
        + (["--dtb", dumped, "--dtb-output", tree] if tree else []),
        env=environment,
    )
    if written.returncode != 0:
        fail("siminfo-host could not write the image: " + written.stderr.decode(errors="replace"))
    if route == "dt_in_ram":
        # The second node, in the root's cells, through dtc.
        source = run(["dtc", "-q", "-I", "dtb", "-O", "dts", tree])
        if source.returncode != 0:
            fail("dtc could not read the tree: " + source.stderr.decode(errors="replace"))
        two_cells = b"#address-cells = <0x02>" in source.stdout.split(b"{", 2)[1]
        reg = "0x0 0xf0000000 0x0 0x4000" if two_cells else "0xf0000000 0x4000"
        with open(tree + ".dts", "wb") as file:
            file.write(source.stdout + (SECOND_NODE % reg).encode())
        compiled = run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", tree, tree + ".dts"])
        if compiled.returncode != 0:
            fail("dtc could not add the second node: " + compiled.stderr.decode(errors="replace"))
    # What siminfo-host shows for that image, served as a host would serve it.
    shown = run([args.tool, "--ext", args.fake_module, "--args", "image=" + image])
    if shown.returncode != 0 or not shown.stdout:
        fail("siminfo-host did not list the image: " + shown.stderr.decode(errors="replace"))

    qemu += ["-serial", "stdio"]
    append = ["console=" + guest["console"], "rdinit=/init", "panic=-1", "loglevel=4"]
    if route == "siminfo_qemu":
        if args.launcher is None:
            fail("the siminfo_qemu route needs --launcher siminfo-qemu")
        return boot_through_launcher(args, guest, files, qemu, append, busybox, reader,
                                     module)
    if route == "documented_initramfs":
        return boot_documented_initramfs(args, guest, files, qemu, append, image, shown.stdout)
    if route == "documented_siminfo_qemu":
        return boot_documented_siminfo_qemu(args, files)
    loader = ["-device", "loader,file=%s,addr=0x%x,force-raw=on" % (image, base)]
    fw_cfg = ["-fw_cfg", "name=opt/siminfo,file=" + image]
    expect_status, expect_out, expect_err = 0, shown.stdout, None
    # The run as uid 65534 that follows the one as root, on the routes that
    # have one: its command and what it must give; then any further runs.
    also_nobody = None
    more_runs = []
    if route == "dev_mem":
        qemu += loader
        append.append(guest["keep_out"])
        command = "/siminfo-read --base 0x%x --size 0x%x" % (base, REGION_SIZE)
        load_module = False
    elif route == "fw_cfg":
        qemu += fw_cfg
        command = "/siminfo-read"
        load_module = True
        with open(image, "rb") as file:
            first_bytes = file.read(0x100)
        more_runs = [("with --size alone", "/siminfo-read --size 0x100 --format raw", 0,
                      first_bytes, "region from /sys/firmware/qemu_fw_cfg/by_name/opt/siminfo/raw "
                      "\\(found by the fw_cfg file\\), size 0x100")]
    elif route == "dev_mem_system_ram":
        append.append(guest["keep_out"])
        command = "/siminfo-read --base 0x%x --size 0x%x" % (RAM_BASE, REGION_SIZE)
        load_module = False
        expect_status, expect_out = 11, b""
        expect_err = "the range is System RAM"
    elif route.startswith("dt_"):
        qemu += ["-dtb", tree] + loader
        if route.startswith("dt_above_mem"):
            append.append("mem=2G")
        command = "/siminfo-read"
        load_module = False
        expect_err = ("region from /sys/bus/platform/devices/%x\\.siminfo/%x\\.sram \\(found by "
                      "the device tree's /siminfo@%x\\)" % (base, base, base))
        also_nobody = (MAKE_READABLE + " && " + AS_NOBODY, expect_status, expect_out, expect_err)
        if route == "dt_above_mem":
            # Left out by the group, uid 65534 is told who may read the
            # file, and goes on to /dev/mem, which needs root.
            more_runs.append((
                "as uid 65534 outside the file's group",
                "chgrp 1234 %s && chmod 0440 %s && %s" % (SRAM_FILE, SRAM_FILE, AS_NOBODY), 10, b"",
                "cannot read the SRAM driver's file .*: it is mode 0440, owner uid 0, group gid "
                "1234, so only its owner and its group's members may read it, and this process "
                "runs as uid 65534.*trying the next place.*cannot open /dev/mem"))
        elif guest.get("has_fw_cfg"):
            # The fw_cfg file first, for root; passed over by uid 65534.
            qemu += fw_cfg
            load_module = True
            fw_cfg_err = "found by the fw_cfg file"
            also_nobody = (MAKE_READABLE + " && " + AS_NOBODY, expect_status, expect_out,
                           "cannot read the fw_cfg file /sys/firmware/qemu_fw_cfg/by_name/opt/"
                           "siminfo/raw: .*only its owner may read it.*trying the next place.*" +
                           expect_err)
            more_runs.append(("as root without the fw_cfg driver", "rmmod qemu_fw_cfg && " + command,
                              expect_status, expect_out, expect_err))
            expect_err = fw_cfg_err
    elif route.startswith("acpi"):
        if args.docs is None:
            fail("the %s route needs --docs docs/devicetree.md" % route)
        # The table, made by the documentation's own commands.
        made = run(["bash", "-e", "-c", marked_block(args.docs, "commands", "ssdt")],
                   cwd=args.work, stdin=subprocess.DEVNULL)
        table = os.path.join(args.work, "siminfo.aml")
        if made.returncode != 0 or not os.path.isfile(table):
            fail("the documented commands did not make siminfo.aml: " +
                 (made.stdout + made.stderr).decode(errors="replace"))
        qemu += ["-acpitable", "file=" + table] + loader
        append.append(guest["keep_out"])
        load_module = False
        command = "/siminfo-read"
        expect_err = "region at 0x%x \\(found by the platform device PRP0001:00\\)" % base
        also_nobody = ("su -s /bin/sh nobody -c /siminfo-read", 10, b"",
                       "the platform device PRP0001:00 is the region, but /proc/iomem shows")
    elif route == "dev_mem_unmapped":
        command = "/siminfo-read"
        load_module = False
        expect_status, expect_out = 15, b""
        expect_err = "faulted \\(bus error\\): nothing answers at that address"
    else:  # fw_cfg_missing
        command = "/siminfo-read"
        load_module = module is not None
        expect_err = "no fw_cfg file /sys/firmware/qemu_fw_cfg/by_name/opt/siminfo/raw"
        if base == 0xF0000000:
            # The default base holds the image: the fallback finds it.
            qemu += loader
            append.append(guest["keep_out"])
        else:
            # The default base is nothing on this machine: all zeros.
            expect_status, expect_out = 9, b""
            expect_err = expect_err + ".*all zero: nothing may be mapped there"

    runs = [("as root", command, expect_status, expect_out, expect_err)]
    if also_nobody is not None:
        runs.append(("as uid 65534",) + also_nobody)
    runs += more_runs
    initrd = os.path.join(args.work, "initramfs.cpio")
    with open(initrd, "wb") as file:
        file.write(initramfs(busybox, reader, module, [run[1] for run in runs], load_module))
    append += [option for option in guest.get("always", []) if option not in append]
    qemu += ["-kernel", os.path.join(files, "vmlinuz"), "-initrd", initrd, "-append", " ".join(append)]

    console_path = os.path.join(args.work, "console.log")
    try:
        booted = subprocess.run(qemu, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                stderr=subprocess.STDOUT, timeout=BOOT_SECONDS, check=False)
        console = booted.stdout.decode(errors="replace")
    except subprocess.TimeoutExpired as expired:
        console = (expired.stdout or b"").decode(errors="replace")
        console += "\n[boot_guest.py: no power-off within %d s]\n" % BOOT_SECONDS
    with open(console_path, "w", encoding="utf-8") as file:
        file.write(console)

    problems = []
    said = []
    for number, (who, _, expect_status, expect_out, expect_err) in enumerate(runs):
        report = guest_report(console, number)
        if report is None:
            problems.append("%s: the guest did not report siminfo-read's run" % who)
            continue
        status, out, err = report
        if status != expect_status:
            problems.append("%s: siminfo-read exited with %d, expected %d" % (who, status,
                                                                             expect_status))
        if out != expect_out:
            problems.append(
                "%s: siminfo-read's output differs from siminfo-host's for the same image:\n"
                "--- siminfo-read in the guest:\n%s\n--- siminfo-host:\n%s"
                % (who, out.decode(errors="replace"), expect_out.decode(errors="replace"))
            )
        if expect_err is not None and not re.search(expect_err, err, re.S):
            problems.append("%s: its standard error does not say /%s/:\n%s" % (who, expect_err,
                                                                                err))
        said.append("%s, siminfo-read exited with %d%s" % (
            who, expect_status,
            ", its listing the same as siminfo-host's" if expect_out else ", saying why"))
    if problems:
        print("\n".join(problems))
        print("--- the QEMU command: " + " ".join(qemu))
        print("--- the guest's console (%s):\n%s" % (console_path, console))
        return 1
    print("%s, %s: %s" % (args.guest, route, "; ".join(said)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
