#!/usr/bin/env bash
# Builds and tests every configuration: `scripts/check.sh` runs them all
# (default, linux-x86, windows-x86, asan), `scripts/check.sh PRESET...` only
# those named. Stops at the first failure. Builds and tests run SIMINFO_JOBS jobs
# at a time (default: the number of processors, at most 8).
#
# SIMINFO_E2E=ON in the environment makes missing tools of the end-to-end
# tests (Unicorn, clang, ld.lld) a configuration error instead of a skip; CI
# sets it.
#
# The windows-x86 tests run under Wine. Wine is started once, in the build's
# own prefix (build/windows-x86/wine-prefix, the one the tests use), before
# its tests and stopped after them, whether they pass or not: a cold Wine
# would otherwise start and stop with every single test.
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then
  presets=(default linux-x86 windows-x86 asan)
fi

wine_prefix=
stop_wine() {
  if [ -n "$wine_prefix" ]; then
    WINEPREFIX="$wine_prefix" wineserver -k >/dev/null 2>&1 || true
    wine_prefix=
  fi
}
trap stop_wine EXIT

start_wine() {
  local prefix="$PWD/build/$1/wine-prefix"
  for tool in wine wineserver; do
    if ! command -v "$tool" >/dev/null; then
      echo "error: '$tool' not found; the $1 tests run under Wine: install wine and wine32" \
        "(apt-get install wine wine32:i386)" >&2
      exit 1
    fi
  done
  echo "==> $1: starting Wine in $prefix"
  mkdir -p "$prefix"
  wine_prefix="$prefix"
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  WINEPREFIX="$prefix" wineserver -p
  if ! WINEPREFIX="$prefix" wine cmd /c exit 0 >/dev/null 2>&1; then
    echo "error: Wine does not start in $prefix; try removing that folder" >&2
    exit 1
  fi
}

jobs=${SIMINFO_JOBS:-$(nproc 2>/dev/null || echo 2)}
if [ "$jobs" -gt 8 ]; then
  jobs=8
fi
for preset in "${presets[@]}"; do
  started=$SECONDS
  echo "==> $preset: configure"
  cmake --preset "$preset" ${SIMINFO_E2E:+"-DSIMINFO_E2E=$SIMINFO_E2E"}
  echo "==> $preset: build"
  cmake --build --preset "$preset" -j "$jobs"
  echo "==> $preset: test"
  case "$preset" in
    windows-*) start_wine "$preset" ;;
  esac
  ctest --preset "$preset" -j "$jobs"
  stop_wine
  echo "==> $preset: passed in $((SECONDS - started)) s"
done
echo "==> all configurations passed: ${presets[*]}"
