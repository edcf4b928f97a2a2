#!/usr/bin/env bash
# Builds and tests every configuration:
#
#   scripts/check.sh                     all of them: every preset that has
#                                        a test preset (cmake
#                                        --list-presets=test)
#   scripts/check.sh PRESET...           only those named
#   scripts/check.sh --install-deps ...  first installs every package they
#                                        need (scripts/install-deps.sh) and
#                                        fetches the kernels the Linux guest
#                                        tests boot
#                                        (scripts/fetch-linux-guests.sh)
#
# Before it configures anything it checks that the tools and libraries of
# every preset it will run are there, and for each missing one says what it
# is, which package brings it, and the one command that installs them all.
# Stops at the first failure. Builds run SIMINFO_JOBS jobs at a time
# (default: the number of processors, at most 8); tests as many as the test
# presets say.
#
# SIMINFO_SPIKE_SOURCE=FILE (Spike's source: the tarball, or a git
# checkout) has it build Spike first, once, into the cache the Spike tests
# look in (scripts/build-spike.sh; a second run builds nothing); CI sets it
# to ../shared/spike/ when that is there.
#
# SIMINFO_E2E=ON in the environment makes missing tools of the end-to-end
# tests (Unicorn, clang, ld.lld) a configuration error instead of a skip; CI
# sets it.
#
# The Windows presets' tests run under Wine, through scripts/wine-run.pl,
# which makes the build's Wine prefix on the first run; nothing here starts
# or stops Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

install_command="scripts/install-deps.sh (or scripts/check.sh --install-deps)"

# The presets that have tests, in the order CMakePresets.json lists them.
test_presets() {
  cmake --list-presets=test 2>/dev/null | sed -n 's/^ *"\([^"]*\)".*/\1/p'
}

install_deps=0
presets=()
for arg in "$@"; do
  case "$arg" in
    --install-deps) install_deps=1 ;;
    -h | --help)
      echo "usage: scripts/check.sh [--install-deps] [PRESET...]   (presets: $(test_presets | paste -sd ' '))"
      exit 0
      ;;
    -*)
      echo "check.sh: unknown option '$arg'; usage: scripts/check.sh [--install-deps] [PRESET...]" >&2
      exit 2
      ;;
    *) presets+=("$arg") ;;
  esac
done

if [ "$install_deps" -eq 1 ]; then
  echo "==> installing the packages the build and tests need"
  scripts/install-deps.sh
  echo "==> fetching the kernels and busybox the Linux guest tests boot"
  scripts/fetch-linux-guests.sh
fi

# No preset named: all of them (once cmake is there to list them).
if [ ${#presets[@]} -eq 0 ] && command -v cmake >/dev/null 2>&1; then
  mapfile -t presets < <(test_presets)
  if [ ${#presets[@]} -eq 0 ]; then
    echo "check.sh: cmake --list-presets=test lists no preset; check CMakePresets.json" >&2
    exit 1
  fi
fi

# --- What each preset needs, checked before anything is configured -------
#
# Each row of scripts/packages.list names the presets that need it, how to
# tell it is there, and its package; cmake/SiminfoPreflight.cmake reads it
# (cmake/SiminfoPackages.cmake is the list's one reader) and names what is
# missing.

missing=()
if ! command -v cmake >/dev/null 2>&1; then
  missing+=("cmake (3.25 or later), from package cmake")
else
  known_presets=$(cmake --list-presets=configure 2>/dev/null | sed -n 's/^ *"\([^"]*\)".*/\1/p' || true)
  for preset in "${presets[@]}"; do
    if [ -n "$known_presets" ] && ! grep -qx -- "$preset" <<<"$known_presets"; then
      echo "check.sh: no preset named '$preset'; the presets are: $(paste -sd ' ' <<<"$known_presets")" >&2
      exit 2
    fi
  done
  preset_list=$(IFS=';'; echo "${presets[*]}")
  if ! lacking=$(cmake "-DPRESETS=$preset_list" -P cmake/SiminfoPreflight.cmake); then
    echo "check.sh: cmake could not check what the presets need (cmake/SiminfoPreflight.cmake; its message is above)" >&2
    exit 1
  fi
  if [ -n "$lacking" ]; then
    mapfile -t -O "${#missing[@]}" missing <<<"$lacking"
  fi
fi

# The Linux guest tests boot Debian's kernels, which are fetched apart from
# the packages: without them those tests are skipped, or with SIMINFO_E2E=ON
# the configuration stops.
guest_cache=${SIMINFO_LINUX_GUEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/siminfo/linux-guests}
fetch_needed=0
for preset in "${presets[@]}"; do
  case "$preset" in
    windows-*) ;;
    *) [ -e "$guest_cache/arm64/vmlinuz" ] || fetch_needed=1 ;;
  esac
done
if [ "$fetch_needed" -eq 1 ]; then
  if [ "${SIMINFO_E2E-}" = ON ]; then
    missing+=("the kernels the Linux guest tests boot, in $guest_cache: fetch them with scripts/fetch-linux-guests.sh")
  else
    echo "check.sh: note: no kernels for the Linux guest tests in $guest_cache, so they are skipped; scripts/fetch-linux-guests.sh fetches them" >&2
  fi
fi

if [ ${#missing[@]} -gt 0 ]; then
  for line in "${missing[@]}"; do
    echo "check.sh: missing: $line" >&2
  done
  echo "check.sh: nothing was built; install everything the build and tests need with: $install_command" >&2
  exit 1
fi

# Spike, once its tools are known to be there; before the presets, whose
# configuration looks for it.
if [ -n "${SIMINFO_SPIKE_SOURCE:-}" ]; then
  scripts/build-spike.sh "$SIMINFO_SPIKE_SOURCE"
fi

jobs=${SIMINFO_JOBS:-$(nproc 2>/dev/null || echo 2)}
if [ "$jobs" -gt 8 ]; then
  jobs=8
fi

# Unicorn and Google Benchmark for each Windows preset, from Debian's source
# packages, once (a second run finds them in ~/.cache/siminfo); the presets'
# configuration looks for them.
windows_targets=()
for preset in "${presets[@]}"; do
  case "$preset" in
    windows-x86) windows_targets+=(i686-w64-mingw32) ;;
    windows-x64) windows_targets+=(x86_64-w64-mingw32) ;;
  esac
done
if [ ${#windows_targets[@]} -gt 0 ]; then
  scripts/build-windows-libraries.sh -j "$jobs" "${windows_targets[@]}"
fi

# --- Configure, build, test ------------------------------------------------

timings=()
# The builds run SIMINFO_JOBS jobs at once (cmake --build reads
# CMAKE_BUILD_PARALLEL_LEVEL); SIMINFO_E2E reaches the configurations through
# the environment (CMakeLists.txt reads it).
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs
for preset in "${presets[@]}"; do
  started=$SECONDS
  echo "==> $preset: configure, build, test (cmake --workflow --preset $preset)"
  cmake --workflow --preset "$preset"
  timings+=("$preset $((SECONDS - started)) s")
  echo "==> $preset: passed in $((SECONDS - started)) s"
done
summary=$(printf '%s, ' "${timings[@]}")
echo "==> all configurations passed: ${summary%, }"
