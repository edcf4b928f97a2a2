#!/usr/bin/env bash
# Instructions per 4-byte read, for the module's read_mem (tracing off) and
# for the baselines (an indirect call to a function that memcpy's from a
# static buffer, the size known at run time or fixed at 4 bytes), counted
# by valgrind's callgrind, and their ratio; and where the build has the
# SystemC target, instructions per 4-byte b_transport to it and to a bare
# target (bench/systemc_platform.h).
#
#   scripts/callgrind_ratio.sh [BUILD_DIR]     (default: build/default)
#   COUNT=N scripts/callgrind_ratio.sh          (reads per run, default 100000)
#
# Each figure is (instructions of a run with 2N reads - those of a run with N
# reads) / N: start-up, loading and exit cancel out, and what is left is the
# loop's cost per read, call included. Instruction counts do not depend on
# the machine's load, so the figure repeats from run to run.
set -euo pipefail
# A failure inside $(...) stops the script too.
shopt -s inherit_errexit
cd "$(dirname "$0")/.."

build=${1:-build/default}
count=${COUNT:-100000}
driver="$build/siminfo_read_count"

scripts/needs.sh bench
if [ ! -x "$driver" ]; then
  echo "error: $driver not found; build first (cmake --preset default && cmake --build --preset default)" >&2
  exit 1
fi
case "$count" in
  '' | *[!0-9]* | 0)
    echo "error: COUNT must be a positive whole number, not '$count'" >&2
    exit 1
    ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# instructions MODE READS [reverse]: the total instruction count of one run.
instructions() {
  local out="$work/callgrind.out"
  if ! valgrind --tool=callgrind --callgrind-out-file="$out" "$driver" "$@" \
    >"$work/stdout" 2>"$work/stderr"; then
    echo "error: '$driver $*' failed under callgrind; its output:" >&2
    cat "$work/stderr" >&2
    exit 1
  fi
  awk '$1 == "summary:" || $1 == "totals:" { print $2; exit }' "$out"
}

# per_read MODE [reverse]: instructions per read, to two decimals.
per_read() {
  local mode=$1
  shift
  local once twice
  once=$(instructions "$mode" "$count" "$@")
  twice=$(instructions "$mode" $((2 * count)) "$@")
  awk -v a="$once" -v b="$twice" -v n="$count" 'BEGIN { printf "%.2f", (b - a) / n }'
}

baseline=$(per_read baseline)
fixed=$(per_read baseline4)
forward=$(per_read library)
reversed=$(per_read library reverse)

echo "instructions per 4-byte read (callgrind, $count vs $((2 * count)) reads)"
printf '%-28s %10s %8s\n' "read" "instr/read" "ratio"
printf '%-28s %10s %8s\n' "baseline (memcpy)" "$baseline" "1.00"
printf '%-28s %10s %8s\n' "baseline (4-byte copy)" "$fixed" \
  "$(awk -v v="$fixed" -v b="$baseline" 'BEGIN { printf "%.2f", v / b }')"
for row in "read_mem forward:$forward" "read_mem reverse_bytes:$reversed"; do
  name=${row%%:*}
  value=${row##*:}
  printf '%-28s %10s %8s\n' "$name" "$value" \
    "$(awk -v v="$value" -v b="$baseline" 'BEGIN { printf "%.2f", v / b }')"
done

# The SystemC target, where this build has it.
systemc_driver="$build/siminfo_systemc_count"
if [ -x "$systemc_driver" ]; then
  export SYSTEMC_DISABLE_COPYRIGHT_MESSAGE=1
  driver=$systemc_driver
  target=$(per_read info)
  bare=$(per_read bare)
  echo
  echo "instructions per 4-byte b_transport through an initiator socket (callgrind)"
  printf '%-28s %10s %8s\n' "b_transport" "instr" "ratio"
  printf '%-28s %10s %8s\n' "bare target (memcpy)" "$bare" "1.00"
  printf '%-28s %10s %8s\n' "the TLM target" "$target" \
    "$(awk -v v="$target" -v b="$bare" 'BEGIN { printf "%.2f", v / b }')"
fi
