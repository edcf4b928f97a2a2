#!/usr/bin/env bash
# Static analysis and formatting, failing on any finding:
#   clang-tidy (.clang-tidy) and cppcheck over the C and C++ sources of the
#   folders below (lint_folders) that the lint build compiles: the library
#   (src/), the host libraries (hosts/: the loader, the Unicorn access path
#   and adapter, the SystemC target and the Spike plug-in where their
#   libraries are installed), tools/ and guest/ (siminfo-read), each with
#   the flags of its compile command;
#   clang-format --dry-run -Werror (.clang-format) over every C and C++ file
#   of the tree;
#   and every shell script of the tree through shellcheck.
# Uses its own configure-only build folder, build/lint, for the compile
# commands that clang-tidy reads.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/needs.sh lint

# Every C and C++ file of the tree that git tracks or would track.
list_files() {
  git ls-files --cached --others --exclude-standard -- "$@" |
    grep -E '\.(c|cc|cpp|h|hpp)$' | while read -r f; do [ -f "$f" ] && echo "$f"; done || true
}

lint_folders=(src hosts tools guest)
mapfile -t candidates < <(list_files "${lint_folders[@]}" | grep -E '\.(c|cc|cpp)$')
mapfile -t formatted < <(list_files .)
status=0

mkdir -p build
echo "==> lint: compile commands (build/lint)"
cmake -S . -B build/lint -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DSIMINFO_BUILD_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=Debug >build/lint.log 2>&1 || {
  cat build/lint.log >&2
  echo "error: configuring build/lint failed (output above)" >&2
  exit 1
}

# A file analysed is one that build/lint compiles: an adapter whose library
# is not installed (Debian's libunicorn-dev, libsystemc-dev) is skipped, and
# said so.
sources=()
for f in "${candidates[@]}"; do
  if grep -qF "\"file\": \"$PWD/$f\"" build/lint/compile_commands.json; then
    sources+=("$f")
  else
    echo "lint: skipping $f: build/lint does not compile it (is its library installed? scripts/install-deps.sh installs them)"
  fi
done

echo "==> lint: clang-tidy (${#sources[@]} files)"
# run-clang-tidy runs one clang-tidy per file (clang-tidy 14 carries analyzer
# state from one file to the next within a run, and then reports va_list
# misuse that is not there); its file arguments are patterns, so each names
# one file exactly.
patterns=()
for f in "${sources[@]}"; do
  patterns+=("^${PWD//./\\.}/${f//./\\.}\$")
done
if ! run-clang-tidy -p build/lint -quiet -j 2 "${patterns[@]}" \
  > >(grep -v -E '^(Enabling analysis of|Running clang-tidy|clang-tidy-?[0-9]* .*-p=)' || true) \
  2> >(grep -v -E '^[0-9]+ warnings? generated' >&2); then
  echo "error: clang-tidy reported findings (above)" >&2
  status=1
fi

echo "==> lint: cppcheck"
# Each file with its own include paths, definitions and standard, as the
# compile commands give them.
filters=()
for f in "${sources[@]}"; do
  filters+=("--file-filter=$f")
done
if ! cppcheck --quiet --error-exitcode=1 "--enable=warning,performance,portability" --inline-suppr \
  --suppress=missingIncludeSystem -D__GNUC__ --project=build/lint/compile_commands.json \
  "${filters[@]}"; then
  echo "error: cppcheck reported findings (above)" >&2
  status=1
fi

echo "==> lint: clang-format (${#formatted[@]} files)"
if ! clang-format --dry-run -Werror "${formatted[@]}"; then
  echo "error: files are not clang-format clean (above); run clang-format -i on them" >&2
  status=1
fi

mapfile -t scripts < <(git ls-files --cached --others --exclude-standard -- '*.sh' .ci/run |
  while read -r f; do [ -f "$f" ] && echo "$f"; done || true)
echo "==> lint: shellcheck (${#scripts[@]} scripts)"
if ! shellcheck "${scripts[@]}"; then
  echo "error: shellcheck reported findings (above)" >&2
  status=1
fi

if [ "$status" -eq 0 ]; then
  echo "==> lint: clean"
fi
exit "$status"
