#!/usr/bin/env bash
# scripts/packages.list can be installed whole on this system: apt-get, asked
# what installing it would do (scripts/install-deps.sh --simulate, which
# changes nothing), finds a way that removes no installed package. The list
# holds g++-multilib, which the linux-x86 preset needs and which Debian's
# gcc-*-linux-gnu cross compilers would remove. Skipped (77) where there is
# no apt-get.
#
#   package_list_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1

if ! command -v apt-get >/dev/null 2>&1; then
  echo "package_list: skipped: no apt-get on this system (the list is of Debian packages)"
  exit 77
fi
# The list is taken whole before it is searched: grep -q exits at the first
# match, and the writer of a pipe into it would then die of SIGPIPE, which
# pipefail turns into a failure.
listed=$("$source_dir/scripts/install-deps.sh" --print)
if ! grep -qx g++-multilib <<<"$listed"; then
  echo "package_list: g++-multilib, which the linux-x86 preset needs, is not in scripts/packages.list" >&2
  exit 1
fi
if ! out=$("$source_dir/scripts/install-deps.sh" --simulate 2>&1); then
  printf '%s\n' "$out" | tail -n 20 >&2
  echo "package_list: installing scripts/packages.list would fail or remove packages (above)" >&2
  exit 1
fi
tail -n 1 <<<"$out"
