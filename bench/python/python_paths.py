#!/usr/bin/env python3
"""What a target load costs through siminfo's Python package on Unicorn,
against the ways a Python host could serve the same address, in one run:

    python_paths.py --module vorn_ext_siminfo.so --bare libsiminfo_bare_mmio.so
                    [--rounds N] [--smoke]

An x86-64 guest loop of 4-byte loads (mov eax, [rbx], 8 to a turn, 32,768
loads per emu_start) runs against, in turn within each round:

    ram          memory (mem_map)
    python_bare  a Python uc.mmio_map callback that returns a constant
    c_bare       a C MMIO callback that copies from a buffer (bare_mmio.c)
    native       the package's native path
    python       the package's Python path
    native_long  the native path, 3,276,800 loads per emu_start
    native_busy  the same while another Python thread spins

and then two engines on the native path in two threads at once, against
one after the other, and eight engines on each path in eight threads at
once, against one engine alone with the same loads (printed, no goal).

Prints each case's median time per load over the rounds, and its ratio to
c_bare; exits 1 when the native path is above 1.2 times c_bare, or a load
with a busy thread above 1.5 times one without (bench/README.md). --smoke
makes two short rounds and judges nothing.
"""
import argparse
import ctypes
import os
import shutil
import statistics
import sys
import tempfile
import threading
import time

import unicorn
from unicorn.x86_const import UC_X86_REG_RBX, UC_X86_REG_RCX

import siminfo.unicorn

CODE = 0x1000
BASE = 0xF0000000
TURNS = 4096  # 8 loads a turn: 32,768 loads per emu_start
# loop: mov eax,[rbx] x8; dec rcx; jnz loop
LOOP = bytes.fromhex("8b03" * 8) + bytes.fromhex("48ffc9") + bytes.fromhex("75eb")
LONG_TURNS = 100 * TURNS  # 3,276,800 loads, with and without a busy thread
GOAL_NATIVE = 1.2
GOAL_BUSY = 1.5


def engine():
    uc = unicorn.Uc(unicorn.UC_ARCH_X86, unicorn.UC_MODE_64)
    uc.mem_map(CODE, 0x1000)
    uc.mem_write(CODE, LOOP)
    return uc


def timed(uc, turns=TURNS):
    uc.reg_write(UC_X86_REG_RBX, BASE)
    uc.reg_write(UC_X86_REG_RCX, turns)
    start = time.perf_counter()
    uc.emu_start(CODE, CODE + len(LOOP))
    return (time.perf_counter() - start) / (8 * turns) * 1e9


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--module", required=True)
    parser.add_argument("--bare", required=True)
    parser.add_argument("--rounds", type=int, default=30)
    parser.add_argument("--smoke", action="store_true")
    options = parser.parse_args()
    rounds = 2 if options.smoke else options.rounds

    engines = {}
    engines["ram"] = engine()
    engines["ram"].mem_map(BASE, 0x4000)
    engines["python_bare"] = engine()
    engines["python_bare"].mmio_map(BASE, 0x4000, lambda uc, offset, size, data: 0x5A5A5A5A,
                                    None, lambda *a: None, None)
    bare = ctypes.CDLL(os.path.abspath(options.bare))
    mmio_map = siminfo.unicorn._UC_MMIO_MAP(("uc_mmio_map", siminfo.unicorn._binding_library()))
    engines["c_bare"] = engine()
    status = mmio_map(engines["c_bare"]._uch, BASE, 0x4000,
                      ctypes.cast(bare.bare_mmio_read, ctypes.c_void_p).value, None,
                      ctypes.cast(bare.bare_mmio_write, ctypes.c_void_p).value, None)
    assert status == 0, "uc_mmio_map failed: %d" % status
    # The two paths of the package, each on its own copy of the module (a
    # module file serves one attachment at a time).
    attachments = []
    copies = tempfile.TemporaryDirectory(prefix="siminfo-bench-")
    for case, native in (("native", True), ("python", False)):
        uc = engines[case] = engine()
        path = options.module
        if not native:
            path = os.path.join(copies.name, os.path.basename(options.module))
            shutil.copy(options.module, path)
        attachments.append(siminfo.unicorn.attach(uc, path, args="size=0x4000", native=native))

    times = {case: [] for case in list(engines) + ["native_long", "native_busy"]}
    stop = threading.Event()

    def spin():
        count = 0
        while not stop.is_set():
            count += 1

    for _ in range(rounds):
        for case, uc in engines.items():
            times[case].append(timed(uc))
        # A busy thread holds the GIL whenever it can: emu_start lets it go,
        # and taking it back on return waits out the switch interval (5 ms)
        # once per emu_start, whatever the path. The loads themselves are
        # compared over runs long enough for that wait to be a small part.
        times["native_long"].append(timed(engines["native"], LONG_TURNS))
        busy = threading.Thread(target=spin)
        busy.start()
        times["native_busy"].append(timed(engines["native"], LONG_TURNS))
        stop.set()
        busy.join()
        stop.clear()
    # Two engines, each with a module file of its own, in two threads at
    # once against one after the other.
    other = engine()
    other_dir = os.path.join(copies.name, "other")
    os.mkdir(other_dir)
    other_path = os.path.join(other_dir, os.path.basename(options.module))
    shutil.copy(options.module, other_path)
    shutil.copy(os.path.join(os.path.dirname(os.path.abspath(options.module)),
                             siminfo.unicorn.NATIVE_FILE), other_dir)
    attachments.append(siminfo.unicorn.attach(other, other_path, args="size=0x4000", native=True))
    turns = TURNS if options.smoke else LONG_TURNS
    speedups = []
    for _ in range(1 if options.smoke else 7):
        start = time.perf_counter()
        timed(engines["native"], turns)
        timed(other, turns)
        serial = time.perf_counter() - start
        threads = [threading.Thread(target=timed, args=(uc, turns))
                   for uc in (engines["native"], other)]
        start = time.perf_counter()
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        speedups.append(serial / (time.perf_counter() - start))
    # Eight engines on one path in eight threads, each doing what one engine
    # does alone: how much longer it takes on each path.
    crowd = {}
    for path_name, native in (("native", True), ("python", False)):
        crowd_engines = []
        for n in range(8):
            folder = os.path.join(copies.name, "%s-%d" % (path_name, n))
            os.mkdir(folder)
            copy = os.path.join(folder, os.path.basename(options.module))
            shutil.copy(options.module, copy)
            shutil.copy(os.path.join(os.path.dirname(os.path.abspath(options.module)),
                                     siminfo.unicorn.NATIVE_FILE), folder)
            uc = engine()
            attachments.append(siminfo.unicorn.attach(uc, copy, args="size=0x4000", native=native))
            crowd_engines.append(uc)
        ratios = []
        for _ in range(1 if options.smoke else 5):
            start = time.perf_counter()
            timed(crowd_engines[0])
            alone = time.perf_counter() - start
            threads = [threading.Thread(target=timed, args=(uc,)) for uc in crowd_engines]
            start = time.perf_counter()
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            ratios.append((time.perf_counter() - start) / alone)
        crowd[path_name] = statistics.median(ratios)
    for ext in attachments:
        ext.close()
    copies.cleanup()

    median = {case: statistics.median(values) for case, values in times.items()}
    print("%-12s %10s %10s" % ("case", "ns/load", "vs c_bare"))
    for case, ns in median.items():
        print("%-12s %10.1f %10.2f" % (case, ns, ns / median["c_bare"]))
    native_ratio = median["native"] / median["c_bare"]
    busy_ratio = median["native_busy"] / median["native_long"]
    print("native path: %.2f times a bare C callback (goal <= %.1f); with a busy thread: %.2f "
          "times without (goal <= %.1f); %d rounds" % (native_ratio, GOAL_NATIVE, busy_ratio,
                                                       GOAL_BUSY, rounds))
    print("two engines in two threads: %.2f times as fast as one after the other (median of %d)"
          % (statistics.median(speedups), len(speedups)))
    print("eight engines in eight threads take %.1f times as long as one alone on the native "
          "path, %.1f times on the Python path (this machine has %d processors for it)"
          % (crowd["native"], crowd["python"], len(os.sched_getaffinity(0))))
    if options.smoke:
        return 0
    return 0 if native_ratio <= GOAL_NATIVE and busy_ratio <= GOAL_BUSY else 1


if __name__ == "__main__":
    sys.exit(main())
