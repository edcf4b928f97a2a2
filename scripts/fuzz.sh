#!/usr/bin/env bash
# Builds the libFuzzer target (the fuzz preset, clang) and fuzzes the
# extension for a bounded time: `scripts/fuzz.sh [SECONDS]` (default 60).
# Starts from the seed corpus in fuzz/corpus and fails on any finding: a
# crash, a sanitizer report, a leak, a stalled input or a byte that differs
# from the harness's model. Findings are kept in build/fuzz/findings; each
# belongs in fuzz/regressions/ (ctest replays it) once the fault is fixed.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
for tool in clang clang++; do
  if ! command -v "$tool" >/dev/null; then
    echo "error: '$tool' not found; the fuzzer is built with clang: install clang," \
      "libclang-rt-14-dev and lld (apt-get install clang libclang-rt-14-dev lld)" >&2
    exit 1
  fi
done

echo "==> fuzz: configure"
cmake --preset fuzz
echo "==> fuzz: build"
cmake --build --preset fuzz -j 2

findings=build/fuzz/findings
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$findings"
echo "==> fuzz: running for ${seconds}s"
status=0
build/fuzz/siminfo_fuzz -max_total_time="$seconds" -max_len=4096 -timeout=10 \
  -rss_limit_mb=2048 -dict=fuzz/siminfo.dict -print_final_stats=1 \
  -artifact_prefix="$findings/" "$work" fuzz/corpus \
  2> >(grep --line-buffered -v 'AddressSanitizer failed to allocate' >&2) || status=$?
# The harness lets the sanitizer refuse blocks above 64 MiB (create then
# answers 0); the warning it prints for each is filtered out above.
if [ "$status" -ne 0 ]; then
  echo "error: the fuzzer found a fault (exit status $status); the input is in $findings:" >&2
  ls -l "$findings" >&2 || true
  for input in "$findings"/*; do
    [ -f "$input" ] && od -A x -t x1z "$input" | head -40 >&2
  done
  echo "reproduce with: build/fuzz/siminfo_fuzz <input>; keep it in fuzz/regressions/" >&2
  exit 1
fi
echo "==> fuzz: no finding in ${seconds}s"
