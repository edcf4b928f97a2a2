#!/usr/bin/env bash
# Says what a script needs and this machine lacks, by scripts/packages.list:
#
#   scripts/needs.sh WHO...      WHO: a preset, fuzz, lint or bench
#
# prints one line per missing piece, "WHO: missing: WHAT, from package P",
# then the one command that installs everything, and exits 1; exits 0 and
# prints nothing when all is there. The list is read by its one reader,
# cmake/SiminfoPreflight.cmake (cmake/SiminfoPackages.cmake).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
who=$(IFS=' '; echo "$*")
if ! command -v cmake >/dev/null 2>&1; then
  echo "$who: missing: cmake (3.25 or later), from package cmake" >&2
  echo "$who: install everything with: scripts/install-deps.sh" >&2
  exit 1
fi
lacking=$(cmake "-DPRESETS=$(IFS=';'; echo "$*")" -P "$root/cmake/SiminfoPreflight.cmake")
if [ -n "$lacking" ]; then
  while IFS= read -r line; do
    echo "$who: missing: $line" >&2
  done <<<"$lacking"
  echo "$who: install everything with: scripts/install-deps.sh" >&2
  exit 1
fi
