#!/usr/bin/env bash
# Runs the benchmarks with repetitions and prints each cost as a ratio to its
# baseline (median CPU time of the repetitions, library over baseline),
# beside the goal where there is one, and the memory figures.
#
#   scripts/bench_ratios.sh [BUILD_DIR]          (default: build/default)
#   REPS=N MIN_TIME=S scripts/bench_ratios.sh     (default 10 repetitions of 0.2 s)
#   JSON=FILE scripts/bench_ratios.sh             (also keep the raw results: FILE and FILE.memory)
#   REP_MOVSB=1 scripts/bench_ratios.sh           (leave glibc's copy strategy alone)
#   scripts/bench_ratios.sh build/windows-x86     (a Windows build: the Unicorn row, under Wine)
#
# Repetitions are interleaved at random, so a burst of load from elsewhere
# on the machine spreads over the library and its baseline alike. Exits 1
# when a goal is missed (the table says which), as the other benchmark
# scripts do.
#
# glibc's memcpy copies 2 KiB and more with "rep movsb" on CPUs that announce
# fast string moves; on some (AMD EPYC here) that runs up to 20 times slower
# when the destination lies a little after the source modulo 4 KiB, so where
# the heap happened to put a buffer would decide a result. By default the
# run sets a glibc tunable so that the library and the baselines alike copy
# with vector moves.
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/default}
reps=${REPS:-10}
min_time=${MIN_TIME:-0.2}
bench="$build/siminfo_bench"
scripts/needs.sh bench

# "name<TAB>median cpu time in ns" for every benchmark of the JSON files.
medians_of() {
  jq -r '.benchmarks[] | select(.aggregate_name == "median")
    | [.run_name, (.cpu_time * ({"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[.time_unit]))] | @tsv' "$@"
}
medians=
time_of() {
  awk -F'\t' -v n="$1" '$1 == n { print $2; found = 1 } END { if (!found) exit 1 }' <<<"$medians" ||
    { echo "error: no result for $1" >&2; exit 1; }
}
has_run() { awk -F'\t' -v n="$1" '$1 == n { found = 1 } END { exit !found }' <<<"$medians"; }

missed=()
row() { # label, library run, baseline run, goal ("" for none)
  local lib base
  lib=$(time_of "$2")
  base=$(time_of "$3")
  awk -v label="$1" -v l="$lib" -v b="$base" -v goal="$4" 'BEGIN {
    r = l / b
    verdict = goal == "" ? "" : (r <= goal ? "met" : "MISSED")
    printf "| %-44s | %11.1f | %11.1f | %6.2f | %6s | %-6s |\n", label, l, b, r,
      (goal == "" ? "" : "<= " goal), verdict
  }'
  if [ -n "$4" ] && awk -v l="$lib" -v b="$base" -v goal="$4" 'BEGIN { exit !(l / b > goal) }'; then
    missed+=("$1")
  fi
}

# The Unicorn row: per load, an iteration's time / 32768 loads.
unicorn_rows() {
  local lib base ram
  lib=$(time_of BM_unicorn_adapter)
  base=$(time_of BM_unicorn_baseline)
  awk -v l="$lib" -v b="$base" 'BEGIN {
    r = l / b
    printf "| %-44s | %11.1f | %11.1f | %6.2f | %6s | %-6s |\n", "Unicorn load through the adapter",
      l / 32768, b / 32768, r, "<= 1.2", (r <= 1.2 ? "met" : "MISSED")
  }'
  if awk -v l="$lib" -v b="$base" 'BEGIN { exit !(l / b > 1.2) }'; then
    missed+=("Unicorn load through the adapter")
  fi
  if has_run BM_unicorn_ram_loads; then
    ram=$(time_of BM_unicorn_ram_loads)
    awk -v m="$ram" 'BEGIN {
      printf "\nThe same Unicorn code loading from RAM instead (no callback): %.1f ns per load.\n", m / 32768
    }'
  fi
}

# A Windows build (windows-x86, windows-x64) has the Unicorn benchmark
# alone, run under Wine through the build's run-on-target: its row only.
if [ -f "$build/siminfo_bench_hosts.exe" ]; then
  [ -x "$build/run-on-target" ] ||
    { echo "error: $build/run-on-target not found; configure the Windows preset with Wine installed" >&2; exit 1; }
  json=$(mktemp)
  trap 'rm -f "$json"' EXIT
  echo "running $build/siminfo_bench_hosts.exe under Wine: $reps repetitions of at least ${min_time}s each..." >&2
  # Not BM_unicorn_ram_loads: its some 40,000 uc_emu_start calls fill the
  # 32 MiB translation cache that Unicorn 2.0.1 has on a 32-bit host, and
  # the engine then faults in Unicorn's cpu_exec (bench/README.md).
  if ! "$build/run-on-target" "$build/siminfo_bench_hosts.exe" \
    --benchmark_filter='BM_unicorn_(adapter|baseline|one_turn)' \
    --benchmark_repetitions="$reps" --benchmark_min_time="$min_time" \
    --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
    --benchmark_format=json >"$json"; then
    echo "error: $build/siminfo_bench_hosts.exe failed; run it alone to see why" >&2
    exit 1
  fi
  medians=$(medians_of "$json")
  echo "Medians of $reps repetitions under Wine (CPU time, ns); ratio = library / baseline"
  echo
  echo "| case                                         | library ns  | baseline ns | ratio  | goal   | result |"
  echo "|----------------------------------------------|-------------|-------------|--------|--------|--------|"
  unicorn_rows
  if [ ${#missed[@]} -gt 0 ]; then
    echo "error: goals missed: $(printf '%s; ' "${missed[@]}")see the table above" >&2
    exit 1
  fi
  exit 0
fi


if [ ! -x "$bench" ]; then
  echo "error: $bench not found; build the default preset first with Google Benchmark" \
    "installed (apt-get install libbenchmark-dev; cmake --preset default && cmake --build --preset default)" >&2
  exit 1
fi

if [ "${REP_MOVSB:-0}" != 1 ]; then
  export GLIBC_TUNABLES="${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.cpu.x86_rep_movsb_threshold=4294967295"
fi

json=${JSON:-}
if [ -z "$json" ]; then
  json=$(mktemp)
  trap 'rm -f "$json" "$json.memory"' EXIT
fi
echo "running $bench: $reps repetitions of at least ${min_time}s each (a few minutes)..." >&2
if ! "$bench" --benchmark_filter=-BM_memory --benchmark_repetitions="$reps" \
  --benchmark_min_time="$min_time" --benchmark_enable_random_interleaving=true \
  --benchmark_report_aggregates_only=true --benchmark_format=json --benchmark_out_format=json \
  --benchmark_out="$json" >/dev/null; then
  echo "error: $bench failed; run it alone to see why" >&2
  exit 1
fi
# The memory figures come from a run of their own without glibc's per-thread
# cache: chunks parked there count as in use, which would hide small blocks
# such as the kept argument text.
memory_json="$json.memory"
if ! GLIBC_TUNABLES="${GLIBC_TUNABLES:+$GLIBC_TUNABLES:}glibc.malloc.tcache_count=0" \
  "$bench" --benchmark_filter=BM_memory --benchmark_repetitions=3 \
  --benchmark_report_aggregates_only=true --benchmark_format=json --benchmark_out_format=json \
  --benchmark_out="$memory_json" >/dev/null; then
  echo "error: $bench --benchmark_filter=BM_memory failed; run it alone to see why" >&2
  exit 1
fi

# What a read costs through each host adapter (SystemC, Unicorn), beside a
# bare device of the same framework, from siminfo_bench_hosts when this
# build has it (it needs libsystemc-dev or libunicorn-dev).
hosts_bench="$build/siminfo_bench_hosts"
hosts_json="$json.hosts"
if [ -x "$hosts_bench" ]; then
  echo "running $hosts_bench the same way..." >&2
  if ! SYSTEMC_DISABLE_COPYRIGHT_MESSAGE=1 "$hosts_bench" --benchmark_repetitions="$reps" \
    --benchmark_min_time="$min_time" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_format=json --benchmark_out_format=json \
    --benchmark_out="$hosts_json" >/dev/null; then
    echo "error: $hosts_bench failed; run it alone to see why" >&2
    exit 1
  fi
else
  echo "note: $hosts_bench not found (it needs libsystemc-dev or libunicorn-dev); no host table" >&2
  echo '{"benchmarks": []}' >"$hosts_json"
fi
[ -z "${JSON:-}" ] && trap 'rm -f "$json" "$json.memory" "$json.hosts"' EXIT

medians=$(medians_of "$json" "$hosts_json")

echo "Medians of $reps repetitions (CPU time, ns); ratio = library / baseline; GLIBC_TUNABLES=${GLIBC_TUNABLES:-}"
echo
echo "| case                                         | library ns  | baseline ns | ratio  | goal   | result |"
echo "|----------------------------------------------|-------------|-------------|--------|--------|--------|"
for size in 1 2 4 8 64 4096; do
  goal=
  [ "$size" = 4 ] && goal=1.3
  row "read_mem $size B" "BM_read_mem/size:$size/reverse:0" "BM_read_baseline/size:$size" "$goal"
done
# The 4 KiB goal holds for the worst of three placements of the block.
worst=
for padding in 0 1 2; do
  t=$(time_of "BM_read_mem_padded/padding:$padding")
  worst=$(awk -v a="$t" -v b="${worst:-0}" 'BEGIN { print (a > b ? a : b) }')
  row "read_mem 4096 B, environment padding $padding" "BM_read_mem_padded/padding:$padding" \
    "BM_read_baseline/size:4096" ""
done
medians+=$'\n'"worst 4096 B read"$'\t'"$worst"
row "read_mem 4096 B, worst of the three paddings" "worst 4096 B read" "BM_read_baseline/size:4096" 1.2
for size in 1 2 4 8 64 4096; do
  goal=
  [ "$size" = 4 ] && goal=1.5
  row "read_mem $size B, reverse_bytes" "BM_read_mem/size:$size/reverse:1" \
    "BM_read_baseline/size:$size" "$goal"
done
row "read_mem 4 B, log file open" BM_read_mem_log_file BM_read_baseline/size:4 ""
row "read_mem 4 B, debug to host sink" BM_read_mem_debug_sink BM_read_baseline/size:4 ""
for region in 16384 16777216; do
  for entries in 10 100 1000 10000; do
    goal=
    [ "$entries" = 1000 ] && goal=3
    row "create, $entries entries, region $region" "BM_create/entries:$entries/region:$region" \
      "BM_build_baseline/entries:$entries/region:$region" "$goal"
  done
done
for region in 16384 16777216; do
  row "create 10000 / 1000 entries, region $region" "BM_create/entries:10000/region:$region" \
    "BM_create/entries:1000/region:$region" 11
done

if has_run BM_systemc_b_transport || has_run BM_unicorn_adapter; then
  echo
  echo "What a 4-byte untraced read costs in each host, beside a bare device of the same framework"
  echo "(Unicorn: per load, an iteration's time / 32768 loads, as bench/hosts_bench.cpp makes them):"
  echo
  echo "| case                                         | library ns  | baseline ns | ratio  | goal   | result |"
  echo "|----------------------------------------------|-------------|-------------|--------|--------|--------|"
  if has_run BM_systemc_b_transport; then
    row "SystemC b_transport, TLM target" BM_systemc_b_transport BM_systemc_baseline 1.2
  fi
  if has_run BM_unicorn_adapter; then
    unicorn_rows
  fi
fi

echo
echo "Memory (bytes on the process heap, whole chunks with their headers; medians of 3):"
echo
echo "| entries | env text | load heap | block + args | create heap | round 1 growth | round 2 growth | left after unload |"
echo "|---------|----------|-----------|--------------|-------------|----------------|----------------|-------------------|"
jq -r '.benchmarks[] | select(.aggregate_name == "median" and (.run_name | startswith("BM_memory/")))
  | [(.run_name | capture("entries:(?<n>[0-9]+)").n | tonumber), .env_bytes, .load_heap,
     .block_args_bytes, .create_heap, .growth_round1, .growth_round2, .left_after_unload]
  | "| " + (map(tostring) | join(" | ")) + " |"' "$memory_json" | sort -t'|' -k2,2n
echo
echo "A round is 100000 reads of 4 bytes and 1000 creates; growth is heap bytes in use after it"
echo "minus before it. The load heap holds the captured environment and the loader's own records."

if [ ${#missed[@]} -gt 0 ]; then
  echo
  echo "error: goals missed: $(printf '%s; ' "${missed[@]}")see the table above" >&2
  exit 1
fi
