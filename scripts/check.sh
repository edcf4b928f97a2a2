#!/usr/bin/env bash
# Builds and tests every configuration:
#
#   scripts/check.sh                     all of them (default, linux-x86,
#                                        windows-x86, windows-x64, asan,
#                                        tsan)
#   scripts/check.sh PRESET...           only those named
#   scripts/check.sh --install-deps ...  first installs every package they
#                                        need (scripts/install-deps.sh)
#
# Before it configures anything it checks that the tools and libraries of
# every preset it will run are there, and for each missing one says what it
# is, which package brings it, and the one command that installs them all.
# Stops at the first failure. Builds and tests run SIMINFO_JOBS jobs at a
# time (default: the number of processors, at most 8).
#
# SIMINFO_E2E=ON in the environment makes missing tools of the end-to-end
# tests (Unicorn, clang, ld.lld) a configuration error instead of a skip; CI
# sets it.
#
# The Windows tests run under Wine. Wine is started once, in the build's own
# prefix (build/PRESET/wine-prefix, the one the tests use) and with the
# build's own Wine loader, before its tests and stopped after them, whether
# they pass or not: a cold Wine would otherwise start and stop with every
# single test.
set -euo pipefail
cd "$(dirname "$0")/.."

all_presets=(default linux-x86 windows-x86 windows-x64 asan tsan)
install_command="scripts/install-deps.sh (or scripts/check.sh --install-deps)"

install_deps=0
presets=()
for arg in "$@"; do
  case "$arg" in
    --install-deps) install_deps=1 ;;
    -h | --help)
      echo "usage: scripts/check.sh [--install-deps] [PRESET...]   (presets: ${all_presets[*]})"
      exit 0
      ;;
    -*)
      echo "check.sh: unknown option '$arg'; usage: scripts/check.sh [--install-deps] [PRESET...]" >&2
      exit 2
      ;;
    *) presets+=("$arg") ;;
  esac
done
if [ ${#presets[@]} -eq 0 ]; then
  presets=("${all_presets[@]}")
fi

if [ "$install_deps" -eq 1 ]; then
  echo "==> installing the packages the build and tests need"
  scripts/install-deps.sh
fi

# --- What each preset needs, checked before anything is configured -------

missing=()
# need WHAT PACKAGE COMMAND...: records WHAT as missing unless COMMAND succeeds.
need() {
  local what=$1 package=$2
  shift 2
  if ! "$@" >/dev/null 2>&1; then
    missing+=("$what, from package $package")
  fi
}
have() { command -v "$1"; }
python_has() { /usr/bin/python3 -c "import $1"; }
any_file() {
  local file
  for file in "$@"; do
    [ -e "$file" ] && return 0
  done
  return 1
}
cmake_is_recent() {
  local version
  version=$(cmake --version | sed -n '1s/^cmake version \([0-9]*\.[0-9]*\).*/\1/p')
  [ -n "$version" ] && [ "$(printf '%s\n' 3.25 "$version" | sort -V | head -n 1)" = 3.25 ]
}

probe_dir=$(mktemp -d)
trap 'rm -rf "$probe_dir"' EXIT
printf '#include <cstdio>\nint main() { std::puts("ok"); }\n' >"$probe_dir/probe.cpp"
# links COMPILER FLAG...: the compiler builds and links a small C++ program.
links() {
  local compiler=$1
  shift
  "$compiler" "$@" "$probe_dir/probe.cpp" -o "$probe_dir/probe.out"
}

need "cmake (3.25 or later)" cmake cmake_is_recent
need "make, which builds what CMake generates" make have make
need "the C++ compiler g++ (linking a program)" g++ links g++
need "the C compiler gcc" g++ have gcc

preflight() {
  case "$1" in
    default)
      need "GoogleTest's headers and libraries (/usr/include/gtest)" libgtest-dev \
        any_file /usr/include/gtest/gtest.h
      need "GoogleTest's CMake package (GTestConfig.cmake)" libgtest-dev \
        any_file /usr/lib/*/cmake/GTest/GTestConfig.cmake /usr/lib/cmake/GTest/GTestConfig.cmake
      need "Google Benchmark (/usr/include/benchmark/benchmark.h)" libbenchmark-dev \
        any_file /usr/include/benchmark/benchmark.h
      need "valgrind, which runs the memcheck test" valgrind have valgrind
      need "Unicorn 2's header (/usr/include/unicorn/unicorn.h)" libunicorn-dev \
        any_file /usr/include/unicorn/unicorn.h
      need "clang, which compiles the end-to-end test programs" clang have clang
      need "ld.lld, which links the end-to-end test programs" lld have ld.lld
      need "llvm-objcopy, which extracts the end-to-end byte-order snippets" llvm have llvm-objcopy
      need "pkg-config" pkg-config have pkg-config
      need "SystemC (pkg-config systemc)" libsystemc-dev pkg-config --exists systemc
      need "Python's unicorn module for /usr/bin/python3" python3-unicorn python_has unicorn
      need "pytest for /usr/bin/python3" python3-pytest python_has pytest
      need "pytest-forked for /usr/bin/python3" python3-pytest-forked python_has pytest_forked
      need "setuptools for /usr/bin/python3" python3-setuptools python_has setuptools
      need "Python's venv with ensurepip for /usr/bin/python3" python3-venv python_has ensurepip
      need "pip for /usr/bin/python3" python3-pip python_has pip
      need "arm-none-eabi-ld and -objcopy, which link the big-endian ARM test programs" \
        binutils-arm-none-eabi sh -c 'command -v arm-none-eabi-ld && command -v arm-none-eabi-objcopy'
      need "qemu-system-aarch64, which runs the AArch64 guests" qemu-system-arm have qemu-system-aarch64
      need "qemu-system-riscv64, which runs the RISC-V guest" qemu-system-misc have qemu-system-riscv64
      need "qemu-system-mips, which runs the MIPS guest" qemu-system-mips have qemu-system-mips
      need "zip, which makes the ZIP package" zip have zip
      need "unzip, which checks the ZIP package" unzip have unzip
      need "dpkg-shlibdeps, for the DEB package" dpkg-dev have dpkg-shlibdeps
      need "file, which tells binaries apart" file have file
      ;;
    linux-x86)
      need "32-bit runtimes for g++ -m32 (a 32-bit program does not link)" g++-multilib \
        links g++ -m32
      need "GoogleTest's sources (/usr/src/googletest)" googletest \
        any_file /usr/src/googletest/CMakeLists.txt
      ;;
    windows-x86)
      need "the 32-bit MinGW-w64 compilers i686-w64-mingw32-g++-posix and -gcc-posix" \
        g++-mingw-w64-i686 sh -c 'command -v i686-w64-mingw32-g++-posix && command -v i686-w64-mingw32-gcc-posix'
      need "GoogleTest's sources (/usr/src/googletest)" googletest \
        any_file /usr/src/googletest/CMakeLists.txt
      need "wine" wine have wine
      need "wineserver" wine have wineserver
      need "32-bit Wine (/usr/lib/wine/wine)" "wine32:i386 (after dpkg --add-architecture i386)" \
        any_file /usr/lib/wine/wine /usr/lib/i386-linux-gnu/wine/wine
      ;;
    windows-x64)
      need "the 64-bit MinGW-w64 compilers x86_64-w64-mingw32-g++-posix and -gcc-posix" \
        g++-mingw-w64-x86-64 sh -c 'command -v x86_64-w64-mingw32-g++-posix && command -v x86_64-w64-mingw32-gcc-posix'
      need "GoogleTest's sources (/usr/src/googletest)" googletest \
        any_file /usr/src/googletest/CMakeLists.txt
      need "wineserver" wine have wineserver
      need "64-bit Wine (wine64, /usr/lib/wine/wine64)" wine64 \
        sh -c 'command -v wine64 || test -x /usr/lib/wine/wine64'
      ;;
    asan)
      # The native build's tests, sanitized.
      preflight default
      need "the sanitizer runtimes (g++ -fsanitize=address,undefined does not link)" \
        "g++ (libasan, libubsan)" links g++ -fsanitize=address,undefined
      ;;
    tsan)
      preflight default
      need "ThreadSanitizer's runtime (g++ -fsanitize=thread does not link)" \
        "g++ (libtsan)" links g++ -fsanitize=thread
      ;;
  esac
}

known_presets=$(cmake --list-presets=configure 2>/dev/null | sed -n 's/^ *"\([^"]*\)".*/\1/p' || true)
for preset in "${presets[@]}"; do
  if [ -n "$known_presets" ] && ! grep -qx -- "$preset" <<<"$known_presets"; then
    echo "check.sh: no preset named '$preset'; the presets are: $(paste -sd ' ' <<<"$known_presets")" >&2
    exit 2
  fi
  preflight "$preset"
done

if [ ${#missing[@]} -gt 0 ]; then
  # One line per missing piece (a piece two presets need is named once).
  printf '%s\n' "${missing[@]}" | awk '!seen[$0]++' | while IFS= read -r line; do
    echo "check.sh: missing: $line" >&2
  done
  echo "check.sh: nothing was built; install everything the build and tests need with: $install_command" >&2
  exit 1
fi

# --- Wine, once per Windows preset ---------------------------------------

wine_prefix=
stop_wine() {
  if [ -n "$wine_prefix" ]; then
    WINEPREFIX="$wine_prefix" wineserver -k >/dev/null 2>&1 || true
    wine_prefix=
  fi
}
trap 'stop_wine; rm -rf "$probe_dir"' EXIT

start_wine() {
  local build_dir=$PWD/build/$1
  local prefix=$build_dir/wine-prefix
  # The loader the build's tests run with (cmake/mingw-w64.cmake).
  local wine
  wine=$(sed -n 's/^SIMINFO_WINE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")
  if [ -z "$wine" ] || [ ! -x "$wine" ]; then
    echo "check.sh: the $1 build found no Wine loader (SIMINFO_WINE in $build_dir/CMakeCache.txt); install it with: $install_command" >&2
    exit 1
  fi
  echo "==> $1: starting Wine ($wine) in $prefix"
  mkdir -p "$prefix"
  wine_prefix="$prefix"
  export WINEDEBUG=fixme-all WINEDLLOVERRIDES="mscoree,mshtml="
  # A Wine server that an interrupted earlier run left in this prefix would
  # make a new one refuse to start: stop it first.
  WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true
  if ! WINEPREFIX="$prefix" wineserver -p; then
    echo "check.sh: the Wine server does not start in $prefix; stop any Wine programs using it (WINEPREFIX=$prefix wineserver -k) and run again" >&2
    exit 1
  fi
  if ! WINEPREFIX="$prefix" "$wine" cmd /c exit 0 >/dev/null 2>&1; then
    echo "check.sh: Wine does not start in $prefix; remove that folder and run again" >&2
    exit 1
  fi
}

# --- Configure, build, test ------------------------------------------------

jobs=${SIMINFO_JOBS:-$(nproc 2>/dev/null || echo 2)}
if [ "$jobs" -gt 8 ]; then
  jobs=8
fi
timings=()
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
  timings+=("$preset $((SECONDS - started)) s")
  echo "==> $preset: passed in $((SECONDS - started)) s"
done
summary=$(printf '%s, ' "${timings[@]}")
echo "==> all configurations passed: ${summary%, }"
