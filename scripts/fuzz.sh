#!/usr/bin/env bash
# Builds the libFuzzer targets (the fuzz preset, clang) and runs each for a
# bounded time: `scripts/fuzz.sh [SECONDS]` (default 60 each).
#
# - siminfo_fuzz, the extension itself, from the seeds in fuzz/corpus;
#   findings go to build/fuzz/findings and, once fixed, to fuzz/regressions/.
# - siminfo_tlm_fuzz, the SystemC TLM-2.0 target's payload handling, from
#   fuzz/tlm_corpus; findings go to build/fuzz/tlm-findings and, once fixed,
#   to fuzz/tlm_regressions/. Built where SystemC is found (libsystemc-dev).
#
# - siminfo_fdt_fuzz, the reader's search of a device tree, from
#   fuzz/fdt_corpus; findings go to build/fuzz/fdt-findings and, once fixed,
#   to fuzz/fdt_regressions/. Built where libfdt is found (libfdt-dev).
#
# Fails on any finding: a crash, a sanitizer report, a leak, a stalled input
# or an outcome that differs from the harness's model. ctest replays every
# regression input.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
scripts/needs.sh fuzz

echo "==> fuzz: configure"
cmake --preset fuzz
echo "==> fuzz: build"
cmake --build --preset fuzz -j 2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# fuzz NAME PROGRAM CORPUS FINDINGS [FLAG...]: runs one fuzzer for the time
# asked, from its seeds, and stops the script on a finding.
fuzz() {
  local name=$1 program=$2 corpus=$3 findings=$4
  shift 4
  mkdir -p "$findings" "$work/$name"
  echo "==> fuzz: $name for ${seconds}s"
  local status=0
  "$program" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$@" "$work/$name" "$corpus" \
    2> >(grep --line-buffered -v 'AddressSanitizer failed to allocate' >&2) || status=$?
  if [ "$status" -ne 0 ]; then
    echo "error: the $name fuzzer found a fault (exit status $status); the input is in $findings:" >&2
    ls -l "$findings" >&2 || true
    # Each finding whole, so that a log is enough to rebuild it: its first
    # bytes to read, then all of it, compressed, to paste back into a file.
    for input in "$findings"/*; do
      [ -f "$input" ] || continue
      head -c 640 "$input" | od -A x -t x1z >&2
      echo "all of $(basename "$input"), as: base64 -d <<'END' | gunzip > $(basename "$input")" >&2
      gzip -9c "$input" | base64 -w 76 >&2
      echo "END" >&2
    done
    echo "reproduce with: $program <input>; keep it in the fuzzer's regressions folder" >&2
    exit 1
  fi
}

# The module's harness lets the sanitizer refuse blocks above 64 MiB (create
# then answers 0); the warning it prints for each is filtered out above.
fuzz module build/fuzz/siminfo_fuzz fuzz/corpus build/fuzz/findings -dict=fuzz/siminfo.dict
# Trees of QEMU's machines are some 8 KiB.
if [ -x build/fuzz/siminfo_fdt_fuzz ]; then
  fuzz "device-tree search" build/fuzz/siminfo_fdt_fuzz fuzz/fdt_corpus build/fuzz/fdt-findings \
    -max_len=16384
else
  echo "==> fuzz: the device-tree search's fuzzer is not built (libfdt not found: install libfdt-dev); skipped" >&2
fi
if [ -x build/fuzz/siminfo_tlm_fuzz ]; then
  fuzz "TLM target" build/fuzz/siminfo_tlm_fuzz fuzz/tlm_corpus build/fuzz/tlm-findings
else
  echo "==> fuzz: the TLM target's fuzzer is not built (SystemC not found: install libsystemc-dev); skipped" >&2
fi
echo "==> fuzz: no finding in ${seconds}s each"
