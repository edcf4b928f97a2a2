#!/usr/bin/env python3
"""The per-load cost of the siminfo plug-in in Spike, against the barest
device a plug-in can be, in one run:

    spike_ratio.py --spike SPIKE --plugin LIBSIMINFO_SPIKE --bare LIBSIMINFO_SPIKE_BARE
                   --guest LOADS_ELF [--smoke]

The guest (loads.c) makes rounds of 4-byte loads from the region and from
the bare device (bare_device.cpp), marking each run on the console; the
marks are timed here as Spike writes them, and each run's time is the time
between its marks. Prints the nanoseconds a load of each and their ratio,
and exits 1 when the ratio is above the goal of 1.2 (bench/README.md).
--smoke runs the guest and reports, judging nothing: the benchmark is kept
from rotting by a ctest of it.
"""
import argparse
import os
import subprocess
import sys
import time

GOAL = 1.2


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    for name in ("spike", "plugin", "bare", "guest"):
        parser.add_argument("--" + name, required=True)
    parser.add_argument("--loads", type=int, default=200000,
                        help="the loads a run (the guest is built with it: LOADS)")
    parser.add_argument("--smoke", action="store_true")
    options = parser.parse_args()
    # A path with a slash: dlopen looks a bare file name up in the library path.
    command = [options.spike, "-m1024", "--extlib=" + os.path.abspath(options.plugin),
               "--extlib=" + os.path.abspath(options.bare),
               "--device=siminfo", "--device=siminfo_bare,0x50000000", options.guest]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stdin=subprocess.DEVNULL)
    marks = []
    while True:
        byte = os.read(process.stdout.fileno(), 1)
        if not byte:
            break
        marks.append((byte, time.monotonic()))
    if process.wait() != 0:
        print("spike_ratio.py: Spike exited with %d: %s" % (process.returncode, " ".join(command)),
              file=sys.stderr)
        return 1
    spent = {b"a": 0.0, b"b": 0.0}
    runs = {b"a": 0, b"b": 0}
    for (mark, start), (end_mark, end) in zip(marks, marks[1:]):
        if mark in spent and end_mark == b".":
            spent[mark] += end - start
            runs[mark] += 1
    if not runs[b"a"] or runs[b"a"] != runs[b"b"]:
        print("spike_ratio.py: the guest's marks do not pair up: %r" % [m for m, _ in marks],
              file=sys.stderr)
        return 1
    per_load = {mark: spent[mark] / (runs[mark] * options.loads) * 1e9 for mark in spent}
    ratio = per_load[b"a"] / per_load[b"b"]
    print("a 4-byte load through Spike: siminfo plug-in %.1f ns, bare device %.1f ns, ratio %.3f "
          "(%d rounds of %d loads; goal <= %.1f)"
          % (per_load[b"a"], per_load[b"b"], ratio, runs[b"a"], options.loads, GOAL))
    if options.smoke:
        return 0
    return 0 if ratio <= GOAL else 1


if __name__ == "__main__":
    sys.exit(main())
