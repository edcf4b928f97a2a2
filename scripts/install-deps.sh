#!/usr/bin/env bash
# Installs every package of scripts/packages.list, which the build, the
# tests of every preset, the linters, the fuzzer and the packaging need, on
# Debian or Ubuntu:
#
#   scripts/install-deps.sh           add the i386 architecture (32-bit Wine),
#                                     one `apt-get update`, one `apt-get install`
#   scripts/install-deps.sh --print   list the packages, one per line, and stop
#   scripts/install-deps.sh --simulate
#                                     show what apt-get would do, changing
#                                     nothing; fails if it would remove any
#                                     installed package
#
# That list is the only one: scripts/check.sh --install-deps runs this
# script, check.sh's own checks read the list to name the package of each
# tool it misses and point here, CMake's messages take package names from
# it, and .ci/run installs through it. Runs apt-get through sudo when not
# root.
#
# Tested on Debian 12 (bookworm, amd64), on this project's build machine and
# in a fresh minimal Debian 12 system. The Ubuntu notes below come from the
# package archives' documentation and were not run here:
# - Ubuntu 22.04 and 24.04 name these packages the same way; wine32 is of
#   the i386 architecture there too (hence the added architecture).
# - libclang-rt-dev (the sanitizer and libFuzzer runtimes of the default
#   clang; Debian 12: libclang-rt-14-dev) may be missing from Ubuntu 22.04,
#   whose clang-14 carries those runtimes itself (libclang-common-14-dev): it
#   is left out when the archive does not have it.
# - Ubuntu 22.04's Unicorn may be older than the Unicorn 2 that the
#   end-to-end tests need; they then report why they are skipped.
#
# Installing never removes a package: apt-get is asked first what it would
# do, and a list that would remove one (Debian's gcc-*-linux-gnu cross
# compilers, for one, remove g++-multilib, which the linux-x86 preset needs)
# stops the script before anything is installed.
#
# Everything is installed without recommended packages (qemu's alone would
# bring a GUI and firmware images that no test uses), Wine included: its
# recommended libraries are for graphics, sound, printing and fonts, and
# every Windows test runs without them (checked in the fresh Debian 12
# system).
set -euo pipefail

# The packages of scripts/packages.list, the one list, each once, in order.
list_file="$(dirname "$0")/packages.list"
if [ ! -r "$list_file" ]; then
  echo "install-deps.sh: the package list $list_file cannot be read" >&2
  exit 1
fi
# Its PACKAGE field alone, read here rather than by the list's reader
# (cmake/SiminfoPackages.cmake): this script runs before CMake is installed.
# A "?" after a name marks one that is left out, with a note, where the
# archive does not have it.
mapfile -t packages < <(sed -e 's/#.*//' "$list_file" |
  awk -F ' *[|] *' 'NF >= 5 { name = $2; sub(/[?]$/, "", name); if (!seen[name]++) print $2 }')

# Whether dpkg knows the i386 architecture. Its list is taken whole first: a
# writer piped into grep -q can die of SIGPIPE, which pipefail reports.
i386_added() {
  local foreign
  foreign=$(dpkg --print-foreign-architectures)
  grep -qx i386 <<<"$foreign"
}

usage() {
  echo "usage: scripts/install-deps.sh [--print | --simulate]" >&2
}

simulate=0
case "${1-}" in
  --print)
    printf '%s\n' "${packages[@]%'?'}"
    exit 0
    ;;
  --simulate) simulate=1 ;;
  "") ;;
  -h | --help)
    usage
    exit 0
    ;;
  *)
    echo "install-deps.sh: unknown option '$1'; run it without options to install, with --print to list the packages or with --simulate to see what installing would do" >&2
    usage
    exit 2
    ;;
esac

if ! command -v apt-get >/dev/null 2>&1; then
  echo "install-deps.sh: apt-get not found: this script installs Debian or Ubuntu packages; on another system install the equivalents of: ${packages[*]}" >&2
  exit 1
fi

# What `apt-get install` of the arguments would do, in $plan, and which
# installed packages it would remove, in $removed (one per line). Fails,
# showing apt-get's output, when apt-get cannot work the installation out.
plan=
removed=
simulate_install() {
  if ! plan=$(LC_ALL=C apt-get install -s -q --no-install-recommends "$@" 2>&1); then
    printf '%s\n' "$plan" >&2
    return 1
  fi
  removed=$(sed -n 's/^Remv \([^ ]*\).*/\1/p' <<<"$plan")
}

# The packages to ask for: the list, less the optional ones this archive
# lacks (and, in a simulation on a system without the i386 architecture,
# less the i386 ones, which only the real run can add).
choose() {
  install=()
  local package
  for package in "${packages[@]}"; do
    if [[ "$package" == *'?' ]]; then
      package=${package%'?'}
      if ! apt-cache show "$package" >/dev/null 2>&1; then
        echo "install-deps.sh: $package is not in this system's archive; left out (see the notes at the top of this script)"
        continue
      fi
    fi
    if [ "$simulate" -eq 1 ] && [[ "$package" == *:i386 ]] && ! i386_added; then
      echo "install-deps.sh: $package left out of the simulation: the i386 architecture is not added yet (installing adds it)"
      continue
    fi
    install+=("$package")
  done
}

if [ "$simulate" -eq 1 ]; then
  choose
  simulate_install "${install[@]}" || {
    echo "install-deps.sh: apt-get cannot work out how to install the packages (above); if it names packages it cannot find, run apt-get update" >&2
    exit 1
  }
  printf '%s\n' "$plan"
  if [ -n "$removed" ]; then
    echo "install-deps.sh: installing would remove: $(paste -sd ' ' <<<"$removed")" >&2
    exit 1
  fi
  echo "install-deps.sh: installing ${#install[@]} packages would remove none"
  exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null 2>&1; then
    echo "install-deps.sh: installing packages needs root, and sudo is not installed: run this script as root" >&2
    exit 1
  fi
  as_root=(sudo)
fi

export DEBIAN_FRONTEND=noninteractive
# 32-bit Wine's packages are of the i386 architecture; it must be known
# before the package lists are read.
if [ "$(dpkg --print-architecture)" = amd64 ] && ! i386_added; then
  echo "install-deps.sh: adding the i386 architecture (for wine32)"
  "${as_root[@]}" dpkg --add-architecture i386
fi
"${as_root[@]}" apt-get update -q

choose
simulate_install "${install[@]}" || {
  echo "install-deps.sh: apt-get cannot work out how to install the packages (above); nothing was installed" >&2
  exit 1
}
if [ -n "$removed" ]; then
  echo "install-deps.sh: installing the list would remove these installed packages: $(paste -sd ' ' <<<"$removed"); nothing was installed. Remove the package of scripts/packages.list that conflicts with them." >&2
  exit 1
fi
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${install[@]}"
echo "install-deps.sh: installed ${#install[@]} packages"
