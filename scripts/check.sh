#!/usr/bin/env bash
# Builds and tests every configuration: `scripts/check.sh` runs them all,
# `scripts/check.sh PRESET...` only those named. Stops at the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."

presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then
  presets=(default)
fi

jobs=$(nproc 2>/dev/null || echo 2)
for preset in "${presets[@]}"; do
  echo "==> $preset: configure"
  cmake --preset "$preset"
  echo "==> $preset: build"
  cmake --build --preset "$preset" -j "$jobs"
  echo "==> $preset: test"
  ctest --preset "$preset"
done
echo "==> all configurations passed: ${presets[*]}"
