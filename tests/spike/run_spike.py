#!/usr/bin/env python3
"""Runs the probe (tests/guests/probe.c, built for Spike with
PROBE_REGION_FROM_FDT) under Spike with the siminfo plug-in, one case each,
and checks what it reports, or how Spike is stopped:

    run_spike.py --case NAME --spike SPIKE --plugin LIBSIMINFO_SPIKE --tool SIMINFO_HOST
                 --probe ELF --probe-two-harts ELF --work DIR

Spike runs with an environment of one variable (as `env -i` gives it).
siminfo-host writes, with the same arguments and environment, the image the
guest's report is compared with (entries, the argument text, the variable),
and the guest's _SIMPID must be Spike's process id.

    device          --device=siminfo,ARGS, ARGS with commas, at 0xf0000000
                    with -m1024 (Spike's tree has no node: the probe reads
                    the default base)
    device_trailing_comma  the same with ARGS ending in a comma, which the
                    extension keeps
    device_tree     --device with --dtb: Spike's own tree (--dump-dts) with
                    the node siminfo-host --dtb adds, at 0x40000000; the
                    probe finds it through the tree at a1
    discovery       --dtb-discovery --dtb=TREE: the node says where, and its
                    spike,plugin-params the arguments
    discovery_disabled  the same with a second region node, disabled, which
                    Spike also hands the plug-in: it is passed over, saying
                    so, as the guest's reader passes it over
    two_harts       -p2: both harts read the region, and agree
    overlap         the default base inside Spike's default 2 GiB of RAM
    base_zero       base=0, which Spike takes for no device
    size_zero       size=0: no device of no bytes
    no_module       SIMINFO_MODULE names a file that is not there
    second_device   --device=siminfo twice: one module file, one instance
    tree_disagrees  --dtb with the node at 0x40000000, the extension told
                    base=0x50000000

A refusal must stop Spike with a status that is not 0 and one line
"siminfo: ..." that says it, before Spike's own messages. Every run is
bounded: a plug-in device that Spike drops leaves a guest without a trap
handler running for ever.
"""
import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import driver  # noqa: E402
from driver import Failure  # noqa: E402
from region_image import entries_of, value_in  # noqa: E402

TIMEOUT = 60
VARIABLE = "SIMINFO_PROBE"                    # PROBE_VARIABLE of probe_layout.h
VALUE = "read by a hart of Spike = \u00fc"    # blanks, '=' and a UTF-8 letter
ARGS = "size=0x4000,spike,with,commas"
TREE_BASE = 0x40000000

REFUSALS = {
    "overlap": ([], ARGS, "the region at 0xf0000000-0xf0003fff overlaps Spike's memory at "
                "0x80000000-0xffffffff"),
    "base_zero": (["-m1024"], "base=0", "Spike cannot place a device at 0"),
    "size_zero": (["-m1024"], "size=0", "the extension's arguments give the region no bytes "
                  "(size=0)"),
    "no_module": (["-m1024"], ARGS, "cannot load extension module '/nonexistent/vorn_ext_siminfo.so'"),
    "second_device": (["-m1024"], ARGS, "it is already in use by Spike's device 'siminfo'"),
    "tree_disagrees": (None, "base=0x50000000", "the device tree's siminfo,region node places the "
                       "region at 0x40000000-0x40003fff, but the extension's arguments place it "
                       "at 0x50000000-0x50003fff"),
}


def run(command, env, timeout=TIMEOUT):
    try:
        process = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        out, err = process.communicate(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.communicate()
        raise Failure("did not finish within %d s: %s" % (timeout, " ".join(command)))
    return process.pid, process.returncode, out.decode("latin-1"), err.decode("utf-8", "replace")


def unescape(text):
    return re.sub(rb"\\x([0-9a-f]{2})", lambda m: bytes([int(m.group(1), 16)]),
                  text.encode("latin-1"))


def image_of(tool, args, work, extra=()):
    """The image siminfo-host writes for `args` and the test's environment."""
    path = os.path.join(work, "region.bin")
    _, status, _, err = run([tool, "--args", args, "--format", "raw", "--output", path]
                            + list(extra), {VARIABLE: VALUE})
    if status != 0:
        raise Failure("siminfo-host could not write the image: " + err)
    with open(path, "rb") as f:
        return f.read()


DISABLED_NODE = """
/ {
	siminfo@50000000 {
		compatible = "siminfo,region";
		status = "disabled";
		reg = <0x0 0x50000000 0x0 0x4000>;
	};
};
"""


def with_disabled_node(options, tree):
    """The tree with a second region node after the first, disabled."""
    _, status, out, err = run(["dtc", "-q", "-I", "dtb", "-O", "dts", tree], dict(os.environ))
    if status != 0:
        raise Failure("dtc could not read the tree: " + err)
    dts = os.path.join(options.work, "spike-disabled.dts")
    with open(dts, "w") as f:
        f.write(out + DISABLED_NODE)
    patched = os.path.join(options.work, "spike-disabled.dtb")
    _, status, _, err = run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", patched, dts],
                            dict(os.environ))
    if status != 0:
        raise Failure("dtc could not add the disabled node: " + err)
    return patched


def tree_with_node(options, args):
    """Spike's own tree, with the node that siminfo-host --dtb adds."""
    dts = os.path.join(options.work, "spike.dts")
    dtb = os.path.join(options.work, "spike.dtb")
    tree = os.path.join(options.work, "spike-siminfo.dtb")
    _, status, out, err = run([options.spike, "--dump-dts", options.probe], {})
    if status != 0:
        raise Failure("spike --dump-dts failed: " + err)
    with open(dts, "w") as f:
        f.write(out)
    _, status, _, err = run(["dtc", "-q", "-I", "dts", "-O", "dtb", "-o", dtb, dts], dict(os.environ))
    if status != 0:
        raise Failure("dtc could not compile Spike's tree: " + err)
    _, status, _, err = run([options.tool, "--args", args, "--dtb", dtb, "--dtb-output", tree],
                            {})
    if status != 0:
        raise Failure("siminfo-host --dtb failed: " + err)
    return tree


def check_report(out, pid, image, args, base, two_harts):
    lines = out.replace("\r", "").split("\n")
    if "probe: begin" not in lines or "probe: end" not in lines:
        raise Failure("the guest's report is missing or cut short: %r" % out)
    report = dict(line.split("=", 1) for line in lines[lines.index("probe: begin") + 1:]
                  if "=" in line)
    entries = entries_of(image)
    expected = {
        "present": "1",
        "word0": "0x5458455f",  # "_EXT" loaded by a little-endian hart
        "entries": str(len(entries)),
        "pid": str(pid),
        "var": value_in(entries, VARIABLE.encode()),
        "args": args.encode(),
        "base": "0x%016x" % base,
    }
    if two_harts:
        expected["harts"] = "agree"
    problems = []
    for name, want in expected.items():
        got = report.get(name)
        if isinstance(want, bytes):
            got = None if got is None else unescape(got)
        if got != want:
            problems.append("%s: the guest saw %r, expected %r" % (name, got, want))
    if problems:
        raise Failure("; ".join(problems) + "\nSpike's output:\n" + out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("case", "spike", "plugin", "tool", "probe", "probe-two-harts", "work"):
        parser.add_argument("--" + name, required=True)
    options = parser.parse_args()
    os.makedirs(options.work, exist_ok=True)
    spike = [options.spike, "--extlib=" + options.plugin]
    env = {VARIABLE: VALUE}
    case = options.case

    if case in REFUSALS:
        machine, args, says = REFUSALS[case]
        if case == "no_module":
            env["SIMINFO_MODULE"] = "/nonexistent/vorn_ext_siminfo.so"
        if machine is None:
            machine = ["--dtb=" + tree_with_node(options, "base=0x%x" % TREE_BASE)]
        devices = ["--device=siminfo," + args] * (2 if case == "second_device" else 1)
        _, status, out, err = run(spike + machine + devices + [options.probe], env)
        first = err.strip().split("\n")[0] if err.strip() else ""
        if status == 0 or not first.startswith("siminfo: ") or says not in first:
            raise Failure("Spike was to stop, saying %r first; it exited with %d.\nstderr:\n%s"
                          "\nstdout:\n%s" % (says, status, err, out))
        print("%s: Spike stopped with status %d: %s" % (case, status, first))
        return 0

    two_harts = case == "two_harts"
    probe = options.probe_two_harts if two_harts else options.probe
    passed_over = None
    if case in ("device", "two_harts", "device_trailing_comma"):
        args, base = ARGS + ("," if case == "device_trailing_comma" else ""), 0xF0000000
        command = spike + ["-m1024"] + (["-p2"] if two_harts else []) + \
            ["--device=siminfo," + args, probe]
    elif case == "device_tree":
        args, base = "%s,base=0x%x" % (ARGS, TREE_BASE), TREE_BASE
        command = spike + ["--dtb=" + tree_with_node(options, args), "--device=siminfo," + args,
                           probe]
    elif case in ("discovery", "discovery_disabled"):
        args, base = "%s,base=0x%x" % (ARGS, TREE_BASE), TREE_BASE
        tree = tree_with_node(options, args)
        if case == "discovery_disabled":
            tree = with_disabled_node(options, tree)
            passed_over = ("siminfo: the device tree's siminfo,region node at "
                           "0x50000000-0x50003fff is passed over: the tree's reader takes the "
                           "node at 0x40000000-0x40003fff instead")
        command = spike + ["--dtb-discovery", "--dtb=" + tree, probe]
    else:
        raise Failure("no case %r" % case)
    image = image_of(options.tool, args, options.work)
    pid, status, out, err = run(command, env)
    if status != 0:
        raise Failure("Spike exited with %d: %s\n%s" % (status, err, out))
    if passed_over is not None and passed_over not in err:
        raise Failure("the plug-in did not say %r:\n%s" % (passed_over, err))
    check_report(out, pid, image, args, base, two_harts)
    print("%s: the guest read what siminfo-host writes for the same arguments (%d entries)"
          % (case, len(entries_of(image))))
    return 0


if __name__ == "__main__":
    driver.run(main)
