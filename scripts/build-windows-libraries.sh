#!/usr/bin/env bash
# Builds, for Windows, the libraries that Debian 12 ships for Linux only and
# that the Windows presets use: Unicorn (the adapter, its tests and a
# consumer of it) and Google Benchmark (the Unicorn benchmark), each from
# Debian's own source package of the version Debian 12 ships (the same
# Unicorn as libunicorn-dev), once per MinGW-w64 target, into a cache that
# the Windows presets look in:
#
#   scripts/build-windows-libraries.sh [-j N] [TARGET...]
#
# TARGET is a MinGW-w64 triple: i686-w64-mingw32 (windows-x86) or
# x86_64-w64-mingw32 (windows-x64); by default both. Each build goes to
# $XDG_CACHE_HOME/siminfo/<library>-<version>-<target>
# (~/.cache/siminfo/unicorn-2.0.1.post1-i686-w64-mingw32,
# ~/.cache/siminfo/benchmark-1.7.1-i686-w64-mingw32); a second run finds it
# there and builds nothing. SIMINFO_WINDOWS_CACHE names another folder for
# them.
#
# The sources come with apt-get source, through an apt state of the
# script's own (a deb-src entry for Debian 12 in a folder beside the
# builds, on the archive this system's apt uses, signed by Debian's archive
# key as the system's entries are), so the system's apt configuration is
# left as it is; apt checks the files against the archive's signed index
# and dpkg-source against their .dsc.
#
# Unicorn is built differently from its own build:
# - for 32-bit Windows, the reference platform, with every architecture the
#   byte-order table has (all of Unicorn's but TriCore); for 64-bit Windows
#   with x86, ARM and PowerPC only, which give little- and big-endian CPUs
#   with and without reverse_bytes, in a third of the time (all of them for
#   both targets would take some 12 CPU-minutes, and the README's test
#   command would no longer keep to its 15 minutes on two cores);
# - the C runtimes (libgcc, winpthreads) linked into the DLL, so that it
#   imports only KERNEL32 and msvcrt, as the module does;
# - an import library of Unicorn's API alone (the functions unicorn.h
#   exports): the DLL exports every symbol of the runtimes it holds too, and
#   a program linked -static against an import library of all of them gets
#   pthread_mutex_init twice;
# - a unicorn.pc that names its folder relatively (${pcfiledir}), so the
#   folder can move.
# Google Benchmark is its static library and CMake package, without its
# tests (some 12 CPU-seconds a target).
#
# It runs N jobs at once: -j N, else SIMINFO_JOBS, else as many as the
# processors this process may run on (nproc, which honours the CPU
# affinity).
set -euo pipefail

# Debian 12's source packages: name, Debian version, the cache's name.
unicorn_source=unicorn-engine
unicorn_debian=2.0.1.post1-1
# The architectures of a target's Unicorn (UNICORN_ARCH).
unicorn_arches() {
  case "$1" in
    i686-*) echo "x86;arm;aarch64;riscv;mips;sparc;m68k;ppc;s390x" ;;
    *) echo "x86;arm;ppc" ;;
  esac
}
benchmark_source=benchmark
benchmark_debian=1.7.1-1

fail() {
  echo "build-windows-libraries.sh: $*" >&2
  exit 1
}

usage="usage: scripts/build-windows-libraries.sh [-j N] [TARGET...] (TARGET: i686-w64-mingw32, x86_64-w64-mingw32)"
# shellcheck source=scripts/job-options.sh
. "$(dirname "$0")/job-options.sh"
take_job_options "$usage" "$@"
set -- "${arguments[@]}"
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(i686-w64-mingw32 x86_64-w64-mingw32)
fi
for target in "${targets[@]}"; do
  case "$target" in
    i686-w64-mingw32 | x86_64-w64-mingw32) ;;
    *) fail "unknown target '$target'; $usage" ;;
  esac
done
cache=${SIMINFO_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/siminfo}

# What is to be built: "library target" pairs not in the cache yet.
todo=()
for target in "${targets[@]}"; do
  for library in unicorn benchmark; do
    debian_var=${library}_debian
    prefix=$cache/$library-${!debian_var%-*}-$target
    # A Unicorn built with other architectures is built again.
    if [ -f "$prefix/.complete" ] &&
      { [ "$library" != unicorn ] ||
        [ "$(cat "$prefix/architectures" 2>/dev/null)" = "$(unicorn_arches "$target")" ]; }; then
      echo "==> $library ${!debian_var%-*} for $target is already built in $prefix"
    else
      todo+=("$library $target")
    fi
  done
done
if [ ${#todo[@]} -eq 0 ]; then
  exit 0
fi

for tool in apt-get dpkg-source cmake make; do
  command -v "$tool" >/dev/null ||
    fail "$tool is missing (install apt, dpkg-dev, cmake and make; scripts/install-deps.sh does)"
done
for target in "${targets[@]}"; do
  for tool in "$target-gcc-posix" "$target-g++-posix" "$target-dlltool" "$target-objdump" "$target-strip"; do
    command -v "$tool" >/dev/null ||
      fail "$tool is missing (install g++-mingw-w64-${target%%-*} and binutils-mingw-w64; scripts/install-deps.sh does)"
  done
done

mkdir -p "$cache"
work=$(mktemp -d "$cache/.windows-build-XXXXXX")
trap 'rm -rf "$work"' EXIT

# The source of Debian's package $1 at version $2, unpacked once into the
# cache (for every target); its folder in $source_dir.
apt_ready=0
fetch_source() {
  local package=$1 debian_version=$2
  source_dir=$cache/$package-source-$debian_version
  if [ -f "$source_dir/.complete" ]; then
    return
  fi
  echo "==> fetching Debian's source package $package $debian_version"
  local apt_state=$work/apt
  apt_options=(-o "Dir::Etc::SourceList=$apt_state/sources.list" -o "Dir::Etc::SourceParts=$apt_state/none"
    -o "Dir::State::Lists=$apt_state/lists" -o "Dir::Cache=$apt_state/cache"
    -o "APT::Sandbox::User=root" -o "Debug::NoLocking=1")
  if [ "$apt_ready" -eq 0 ]; then
    mkdir -p "$apt_state/lists/partial" "$apt_state/cache/archives/partial"
    local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
    [ -f "$keyring" ] || fail "$keyring is missing (apt-get install debian-archive-keyring)"
    # Debian's archive as this system reaches it (a mirror or a proxy in
    # /etc/apt), else deb.debian.org.
    local archive
    archive=$(sed -n 's|^URIs: *\(http[^ ]*/debian\)/*$|\1|;T;p;q' /etc/apt/sources.list.d/*.sources 2>/dev/null || true)
    if [ -z "$archive" ] && [ -f /etc/apt/sources.list ]; then
      archive=$(sed -n 's|^deb \(\[[^]]*\] \)*\(http[^ ]*/debian\)/* .*|\2|;T;p;q' /etc/apt/sources.list)
    fi
    archive=${archive:-http://deb.debian.org/debian}
    echo "deb-src [signed-by=$keyring] $archive bookworm main" >"$apt_state/sources.list"
    apt-get -q "${apt_options[@]}" update >"$work/apt.log" 2>&1 ||
      fail "apt-get update of the source index from $archive failed (is it reachable?): $(tail -n 3 "$work/apt.log")"
    apt_ready=1
  fi
  (cd "$work" && apt-get -q "${apt_options[@]}" source --download-only "$package=$debian_version") \
    >>"$work/apt.log" 2>&1 ||
    fail "apt-get source $package=$debian_version failed: $(tail -n 3 "$work/apt.log")"
  rm -rf "$source_dir.new"
  dpkg-source -x "$work/${package}_$debian_version.dsc" "$source_dir.new" >>"$work/apt.log" 2>&1 ||
    fail "dpkg-source could not unpack $package $debian_version: $(tail -n 3 "$work/apt.log")"
  rm -rf "$source_dir"
  mv "$source_dir.new" "$source_dir"
  touch "$source_dir/.complete"
}

# Configures, builds and installs the CMake project in $1 for target $2
# into $3, with the further CMake arguments after them; logs in $build.
cmake_for() {
  local source=$1 target=$2 prefix=$3
  shift 3
  cat >"$build/toolchain.cmake" <<EOF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${target%%-*})
set(CMAKE_C_COMPILER $target-gcc-posix)
set(CMAKE_CXX_COMPILER $target-g++-posix)
set(CMAKE_RC_COMPILER $target-windres)
set(CMAKE_FIND_ROOT_PATH /usr/$target)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
EOF
  rm -rf "$prefix"
  cmake -S "$source" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$build/toolchain.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" "$@" >"$build/configure.log" 2>&1 ||
    fail "the configuration for $target failed (its log: $(tail -n 5 "$build/configure.log"))"
  cmake --build "$build" -j "$jobs" >"$build/build.log" 2>&1 ||
    fail "the build for $target failed: $(grep -m 5 -i 'error' "$build/build.log")"
  cmake --install "$build" >"$build/install.log" 2>&1 ||
    fail "the install for $target failed: $(tail -n 3 "$build/install.log")"
}

build_unicorn() {
  local target=$1 prefix=$2
  fetch_source "$unicorn_source" "$unicorn_debian"
  cmake_for "$source_dir" "$target" "$prefix" -DUNICORN_ARCH="$(unicorn_arches "$target")" \
    -DUNICORN_BUILD_TESTS=OFF
  local dll
  dll=$(find "$prefix" -name libunicorn.dll -print -quit)
  [ -n "$dll" ] || fail "Unicorn's install for $target holds no libunicorn.dll"
  mkdir -p "$prefix/bin"
  [ "$dll" = "$prefix/bin/libunicorn.dll" ] || mv "$dll" "$prefix/bin/libunicorn.dll"
  "$target-strip" --strip-unneeded "$prefix/bin/libunicorn.dll"
  local imports
  imports=$("$target-objdump" -p "$prefix/bin/libunicorn.dll" | sed -n 's/^\tDLL Name: //p' | sort | tr '\n' ' ')
  [ "$imports" = "KERNEL32.dll msvcrt.dll " ] ||
    fail "the $target libunicorn.dll imports $imports(expected KERNEL32.dll and msvcrt.dll only)"
  # The import library of the API alone (the functions that unicorn.h marks
  # UNICORN_EXPORT), in place of the one of everything; the static archive
  # Unicorn installs beside it is left out: it is the DLL that hosts load
  # and the tests use.
  local api
  api=$(grep -A2 '^UNICORN_EXPORT' "$source_dir/include/unicorn/unicorn.h" |
    grep -oE '\buc_[a-z_]+\(' | tr -d '(' | sort -u)
  [ -n "$api" ] || fail "found no UNICORN_EXPORT functions in $source_dir/include/unicorn/unicorn.h"
  printf 'LIBRARY libunicorn.dll\nEXPORTS\n%s\n' "$api" >"$build/unicorn.def"
  rm -f "$prefix"/lib/libunicorn.dll.a "$prefix"/lib/libunicorn.a "$prefix"/lib/libunicorn_static.a
  "$target-dlltool" -d "$build/unicorn.def" -D libunicorn.dll -l "$prefix/lib/libunicorn.dll.a"
  # ${pcfiledir} and ${prefix} are pkg-config's, written as they stand;
  # Unicorn's own file has no prefix= line to rewrite.
  # shellcheck disable=SC2016
  sed -i -e '/^prefix=/d' -e 's|^libdir=.*|libdir=${prefix}/lib|' \
    -e 's|^includedir=.*|includedir=${prefix}/include|' -e '/^Libs.private:/d' \
    -e '1i prefix=${pcfiledir}/../..' "$prefix/lib/pkgconfig/unicorn.pc"
  unicorn_arches "$target" >"$prefix/architectures"
}

build_benchmark() {
  local target=$1 prefix=$2
  fetch_source "$benchmark_source" "$benchmark_debian"
  # Its version comes from git, which a source package has not: given.
  cmake_for "$source_dir" "$target" "$prefix" -DGIT_VERSION=0.0.0 -DBUILD_SHARED_LIBS=OFF \
    -DBENCHMARK_ENABLE_TESTING=OFF -DBENCHMARK_ENABLE_GTEST_TESTS=OFF -DBENCHMARK_ENABLE_WERROR=OFF \
    -DBENCHMARK_ENABLE_INSTALL=ON -DBENCHMARK_INSTALL_DOCS=OFF
  [ -f "$prefix/lib/cmake/benchmark/benchmarkConfig.cmake" ] ||
    fail "Google Benchmark's install for $target holds no lib/cmake/benchmark/benchmarkConfig.cmake"
}

for item in "${todo[@]}"; do
  read -r library target <<<"$item"
  debian_var=${library}_debian
  version=${!debian_var%-*}
  prefix=$cache/$library-$version-$target
  build=$work/build-$library-$target
  mkdir -p "$build"
  echo "==> building $library $version for $target ($jobs jobs) into $prefix"
  "build_$library" "$target" "$prefix"
  touch "$prefix/.complete"
  echo "==> $library $version for $target built in $prefix"
done
