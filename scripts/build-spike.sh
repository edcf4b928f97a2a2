#!/usr/bin/env bash
# Builds Spike, the RISC-V ISA simulator, at the commit the Spike host is
# written for, once, into a cache that CMake looks in:
#
#   scripts/build-spike.sh [-j N] SOURCE [CACHE]
#
# SOURCE is Spike's source: the tarball made with git archive (as
# ../shared/spike/riscv-isa-sim-55b4658d.tar.gz), whose commit git archive
# wrote into it, or a git checkout of it. CACHE is the folder of builds,
# by default $XDG_CACHE_HOME/siminfo/spike (~/.cache/siminfo/spike); the
# build goes to CACHE/<commit>, with bin/spike and include/ (the plug-in
# API's headers), and nothing else: no debug information, no libraries,
# none of Spike's other programs. A second run finds it there and builds
# nothing. Spike runs dtc (device-tree-compiler) on every run that is not
# given --dtb; install it too.
#
# The build needs g++ with C++20 and make; it takes some 12 CPU-minutes. It
# runs N jobs at once: -j N, else SIMINFO_JOBS, else as many as the
# processors this process may run on (nproc, which honours the CPU
# affinity that taskset or a container sets).
set -euo pipefail

pinned=55b4658dbf574ba0b714083ec436ce2cb5be1998

fail() {
  echo "build-spike.sh: $*" >&2
  exit 1
}

usage="usage: scripts/build-spike.sh [-j N] SOURCE [CACHE] (SOURCE: Spike's tarball or a git checkout)"
# shellcheck source=scripts/job-options.sh
. "$(dirname "$0")/job-options.sh"
take_job_options "$usage" "$@"
set -- "${arguments[@]}"
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  fail "$usage"
fi
source=$1
cache=${2:-${XDG_CACHE_HOME:-$HOME/.cache}/siminfo/spike}

# Which commit the source holds.
if [ -f "$source" ]; then
  commit=$(python3 -c 'import sys, tarfile
with tarfile.open(sys.argv[1]) as t:
    print(t.pax_headers.get("comment", ""))' "$source") ||
    fail "cannot read $source as a tar archive"
  [ -n "$commit" ] || fail "$source does not say which commit it holds (make it with git archive, which records it)"
elif [ -d "$source/.git" ] || git -C "$source" rev-parse --git-dir >/dev/null 2>&1; then
  commit=$(git -C "$source" rev-parse HEAD)
else
  fail "$source is neither Spike's tarball nor a git checkout of it"
fi
if [ "$commit" != "$pinned" ]; then
  echo "build-spike.sh: note: $source holds commit $commit; the Spike host is written for $pinned (CMake checks the API)" >&2
fi

prefix=$cache/$commit
if [ -x "$prefix/bin/spike" ] && [ -f "$prefix/include/riscv/abstract_device.h" ] &&
  [ -f "$prefix/.complete" ]; then
  echo "==> Spike $commit is already built in $prefix"
  exit 0
fi

for tool in g++ make dtc; do
  command -v "$tool" >/dev/null ||
    fail "$tool is missing (apt-get install g++ make device-tree-compiler)"
done

mkdir -p "$cache"
work=$(mktemp -d "$cache/.build-XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ -f "$source" ]; then
  mkdir "$work/source"
  tar -xzf "$source" -C "$work/source" --strip-components=1
  source_dir=$work/source
else
  source_dir=$(cd "$source" && pwd)
fi

echo "==> building Spike $commit with $jobs jobs (some 12 CPU-minutes)"
mkdir "$work/build"
(
  cd "$work/build"
  "$source_dir/configure" --prefix="$work/install" >configure.log 2>&1 ||
    { cat configure.log >&2; fail "Spike's configure failed (above)"; }
  # -g0 after the Makefile's -g: the install would be 1.8 GB with it.
  make -j"$jobs" CFLAGS="-O2 -g0" CXXFLAGS="-O2 -g0" spike >make.log 2>&1 ||
    { tail -n 40 make.log >&2; fail "building Spike failed (the end of its log above)"; }
  make install-hdrs install-config-hdrs >install.log 2>&1 ||
    { tail -n 20 install.log >&2; fail "installing Spike's headers failed"; }
  mkdir -p "$work/install/bin"
  strip -o "$work/install/bin/spike" spike
)
echo "$commit" >"$work/install/.complete"
# Into place whole: a build cut short leaves no half of one behind.
rm -rf "$prefix"
mv "$work/install" "$prefix"
echo "==> Spike $commit is in $prefix"
