#!/usr/bin/env python3
"""Runs the probe (tests/guests/probe.c, built for one QEMU machine) under
QEMU with a region image that siminfo-host has just written, and compares
what it reports on the console (semihosting) with what the tool was
given.

    run_guest.py --machine NAME --qemu PATH --guest ELF --tool SIMINFO_HOST
                 --work DIR [--corrupt HOW] [--timeout SECONDS]

The tool runs with an environment of one variable, as `env -i` would give
it, and an argument text of its own; the image then holds `_SIMPID` (the
tool's process id, which this script knows as its child's), that variable
and that text. The guest must find all three, see the region present, walk
as many entries as the image holds, and load the region's first word with
the value its byte order gives.

With --corrupt, the image is spoilt before QEMU loads it (words
byte-swapped, the _SIMPID entry renamed, the variable's value changed) and
the run passes only when the comparison catches it: a check that cannot
fail proves nothing.

Every failure is one line on standard error, "run_guest.py: ...", and exit
status 1.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import driver  # noqa: E402
from driver import Failure  # noqa: E402
from region_image import entries_of, value_in  # noqa: E402

# The machines, as docs/target.md gives their command lines: QEMU's program
# and the Debian package that has it, the options, where the generic loader
# puts the image (a physical address of RAM), and the guest's byte order.
MACHINES = {
    "aarch64_virt": {
        "program": "qemu-system-aarch64", "package": "qemu-system-arm",
        "options": ["-M", "virt", "-cpu", "cortex-a57", "-m", "4G", "-nographic",
                    "-nic", "none", "-semihosting"],
        "load_at": 0xF0000000, "big_endian": False,
    },
    "aarch64be_virt": {
        "program": "qemu-system-aarch64", "package": "qemu-system-arm",
        "options": ["-M", "virt", "-cpu", "cortex-a57", "-m", "4G", "-nographic",
                    "-nic", "none", "-semihosting"],
        "load_at": 0xF0000000, "big_endian": True,
    },
    "riscv64_virt": {
        "program": "qemu-system-riscv64", "package": "qemu-system-misc",
        "options": ["-M", "virt", "-bios", "none", "-m", "2G", "-nographic", "-nic", "none",
                    "-semihosting"],
        "load_at": 0xF0000000, "big_endian": False,
    },
    "mips_malta": {
        "program": "qemu-system-mips", "package": "qemu-system-mips",
        "options": ["-M", "malta", "-nographic", "-nic", "none", "-vga", "none",
                    "-semihosting"],
        "load_at": 0x01000000, "big_endian": True,
    },
}

REGION_SIZE = 0x4000
VARIABLE = "SIMINFO_PROBE"                 # PROBE_VARIABLE of probe_layout.h
VALUE = "seen by the guest = 8-bit \u00fc"  # blanks, '=' and a UTF-8 letter
ARGS = "qemu,note=from the test"

# What each corruption must be caught by.
CORRUPTIONS = {
    "swapped_words": "present",
    "renamed_entry": "pid",
    "changed_value": "var",
}



def corrupt(image, how):
    spoilt = bytearray(image)
    if how == "swapped_words":
        for i in range(0, len(spoilt) - 3, 4):
            spoilt[i:i + 4] = spoilt[i:i + 4][::-1]
    elif how == "renamed_entry":
        at = spoilt.find(b"\0_SIMPID=") + 1
        spoilt[at:at + 8] = b"_SIMPIX="
    elif how == "changed_value":
        at = spoilt.find(b"\0" + VARIABLE.encode() + b"=") + len(VARIABLE) + 2
        spoilt[at] = ord("S") if spoilt[at] != ord("S") else ord("T")
    return bytes(spoilt)


def unescape(text):
    """The guest's report text back to bytes (it writes \\xHH for bytes that
    are not printable ASCII, and for the backslash)."""
    return re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes([int(m.group(1), 16)]),
                  text.encode("latin-1"))


def write_image(tool, path, timeout):
    """Runs siminfo-host to write the image; returns its process id."""
    if os.path.exists(path):
        os.remove(path)
    command = [tool, "--args", ARGS, "--format", "raw", "--output", path]
    try:
        run = subprocess.Popen(command, env={VARIABLE: VALUE}, stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = run.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        run.kill()
        run.communicate()
        raise Failure(f"siminfo-host did not finish within {timeout} s: {' '.join(command)}")
    if run.returncode != 0:
        raise Failure(f"siminfo-host failed with status {run.returncode}: "
                      f"{err.decode(errors='replace').strip()}")
    return run.pid


def run_qemu(machine, qemu, guest, image, timeout):
    """Runs the guest; returns the report lines between its begin and end."""
    command = ([qemu] + machine["options"] + ["-kernel", guest, "-device",
               f"loader,file={image},addr={machine['load_at']:#x},force-raw=on"])
    try:
        # Semihosting's text arrives on QEMU's standard error (on MIPS, whose
        # UHI writes to file 1, on its standard output): the report is read
        # from both together.
        run = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.STDOUT, timeout=timeout)
    except subprocess.TimeoutExpired:
        raise Failure(f"QEMU did not finish within {timeout} s (the guest did not end its "
                      f"run): {' '.join(command)}")
    out = run.stdout.decode("latin-1").replace("\r", "")
    if run.returncode != 0:
        raise Failure(f"QEMU exited with status {run.returncode}: {out.strip()} "
                      f"({' '.join(command)})")
    lines = out.split("\n")
    if "probe: begin" not in lines or "probe: end" not in lines:
        raise Failure(f"the guest's report is missing or cut short; QEMU's output: {out!r}")
    report = {}
    for line in lines[lines.index("probe: begin") + 1:lines.index("probe: end")]:
        name, _, value = line.partition("=")
        report[name] = value
    return report, command


def compare(report, expected):
    """The names whose reported value differs from the expected one."""
    wrong = []
    for name, want in expected.items():
        got = report.get(name)
        got_bytes = None if got is None else unescape(got)
        if got_bytes != want:
            wrong.append(f"{name}: the guest found {got_bytes!r}, expected {want!r}")
    return wrong


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--machine", required=True, choices=sorted(MACHINES))
    parser.add_argument("--qemu", required=True, help="the qemu-system-* program")
    parser.add_argument("--guest", required=True, help="the guest's ELF file")
    parser.add_argument("--tool", required=True, help="this build's siminfo-host")
    parser.add_argument("--work", required=True, help="a folder for the image")
    parser.add_argument("--corrupt", choices=sorted(CORRUPTIONS))
    parser.add_argument("--timeout", type=float, default=30.0,
                        help="seconds each program may run (default 30)")
    options = parser.parse_args()
    machine = MACHINES[options.machine]

    qemu = shutil.which(options.qemu)
    if qemu is None:
        raise Failure(f"{machine['program']} was not found (looked for {options.qemu}): "
                      f"install {machine['package']} (apt-get install --no-install-recommends "
                      f"{machine['package']})")
    for what, path in (("siminfo-host", options.tool), ("the guest", options.guest)):
        if not os.path.isfile(path):
            raise Failure(f"{what} was not found at {path}: build the project first")
    os.makedirs(options.work, exist_ok=True)

    image_path = os.path.join(options.work, "region.bin")
    pid = write_image(options.tool, image_path, options.timeout)
    with open(image_path, "rb") as f:
        image = f.read()
    if len(image) != REGION_SIZE:
        raise Failure(f"the image {image_path} has {len(image)} bytes, not {REGION_SIZE:#x}")
    entries = entries_of(image)
    # The image itself must hold what the tool was given.
    for name, want in ((b"_SIMPID", str(pid).encode()), (VARIABLE.encode(), VALUE.encode()),
                       (b"_EXTARGS", ARGS.encode())):
        if value_in(entries, name) != want:
            raise Failure(f"the image siminfo-host wrote holds {name.decode()}="
                          f"{value_in(entries, name)!r}, expected {want!r}")

    order = "big" if machine["big_endian"] else "little"
    expected = {
        "present": b"1",
        "word0": f"{int.from_bytes(image[:4], order):#010x}".encode(),
        "entries": str(len(entries)).encode(),
        "pid": str(pid).encode(),
        "var": VALUE.encode(),
        "args": ARGS.encode(),
    }

    loaded = image
    loaded_path = image_path
    if options.corrupt:
        loaded = corrupt(image, options.corrupt)
        loaded_path = os.path.join(options.work, f"region-{options.corrupt}.bin")
        with open(loaded_path, "wb") as f:
            f.write(loaded)
    report, command = run_qemu(machine, qemu, options.guest, loaded_path, options.timeout)
    wrong = compare(report, expected)

    if options.corrupt is None:
        if wrong:
            raise Failure(f"{options.machine}: " + "; ".join(wrong) + f" ({' '.join(command)})")
        print(f"{options.machine}: the guest read _SIMPID={pid}, {VARIABLE} and _EXTARGS, "
              f"{len(entries)} entries, word 0 = {expected['word0'].decode()}")
        return
    caught_by = CORRUPTIONS[options.corrupt]
    if not any(line.startswith(caught_by + ":") for line in wrong):
        raise Failure(f"{options.machine}: an image with {options.corrupt} passed the "
                      f"comparison of '{caught_by}' (mismatches: {wrong or 'none'})")
    print(f"{options.machine}: the image with {options.corrupt} was caught: " + "; ".join(wrong))


if __name__ == "__main__":
    driver.run(main)
