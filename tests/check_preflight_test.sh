#!/usr/bin/env bash
# scripts/check.sh on a machine that lacks the build's tools: run with a PATH
# that holds only the few programs the script itself uses, it must stop
# before configuring anything, print one line per missing tool naming a
# package, name the one command that installs them all, and every package
# it names must be one that scripts/install-deps.sh installs. With
# SIMINFO_E2E=ON and no kernels for the Linux guest tests, it must also name
# the script that fetches them.
#
#   check_preflight_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1
work_dir=$2

rm -rf "$work_dir"
mkdir -p "$work_dir/bin"
# What check.sh needs to run at all; make, the compilers, pkg-config,
# clang, valgrind, Wine, MinGW and QEMU stay out of reach.
for tool in bash cmake sed awk grep sort head mktemp rm dirname paste tr cat; do
  path=$(command -v "$tool")
  ln -s "$path" "$work_dir/bin/$tool"
done

status=0
env -u SIMINFO_SPIKE_SOURCE PATH="$work_dir/bin" SIMINFO_E2E=ON SIMINFO_LINUX_GUEST_CACHE="$work_dir/no-kernels" \
  "$source_dir/scripts/check.sh" default linux-x86 windows-x86 windows-x64 \
  >"$work_dir/out" 2>"$work_dir/err" || status=$?

failures=()
fail() { failures+=("$1"); }

[ "$status" -eq 1 ] || fail "exit status $status, expected 1"
if grep -q '^==>' "$work_dir/out"; then
  fail "it went on to configure or build: $(grep -m1 '^==>' "$work_dir/out")"
fi
for tool in "make, which builds" "the C++ compiler g++" "wineserver" "x86_64-w64-mingw32-g++-posix" \
  "i686-w64-mingw32-g++-posix" "32-bit runtimes for g++ -m32" "valgrind" "clang"; do
  grep -qF "$tool" "$work_dir/err" || fail "no line names the missing '$tool'"
done
if grep -v '^check.sh: ' "$work_dir/err" | grep . >/dev/null; then
  fail "a line does not start with 'check.sh: ': $(grep -v -m1 '^check.sh: ' "$work_dir/err")"
fi
grep -q '^check.sh: missing: the kernels .*scripts/fetch-linux-guests.sh$' "$work_dir/err" ||
  fail "no line names scripts/fetch-linux-guests.sh for the missing kernels"
last=$(tail -n 1 "$work_dir/err")
[[ "$last" == *"scripts/install-deps.sh"* ]] || fail "the last line names no install command: $last"

# Every package named is in the one list.
listed=$("$source_dir/scripts/install-deps.sh" --print)
named=0
while IFS= read -r line; do
  case "$line" in
    "check.sh: missing: "*", from package "*) ;;
    "check.sh: missing: the kernels "*) continue ;;
    "check.sh: missing: "*) fail "names no package: $line"; continue ;;
    *) continue ;;
  esac
  package=${line##*, from package }
  package=${package%% *}
  named=$((named + 1))
  grep -qx -- "$package" <<<"$listed" || fail "names package '$package', which install-deps.sh does not install"
done <"$work_dir/err"
[ "$named" -gt 0 ] || fail "no 'missing' line at all"

if [ ${#failures[@]} -gt 0 ]; then
  printf 'check_preflight: %s\n' "${failures[@]}" >&2
  echo "--- standard error of check.sh:" >&2
  cat "$work_dir/err" >&2
  exit 1
fi
echo "check_preflight: $named missing tools named, each with a package from install-deps.sh"
