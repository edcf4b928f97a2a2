# The LLVM tools that build programs for the simulated targets and the Linux
# guests, found once for every directory that builds them (guest/linux,
# tests/e2e, tests/qemu, tests/linux-guest):
#
#   SIMINFO_TARGET_CLANG  clang, which compiles for any CPU (--target)
#   SIMINFO_TARGET_LLD    ld.lld
#   SIMINFO_TARGET_STRIP  llvm-strip
#
# Each is false when it is not found; the directories that need one say so
# (a skip, or with SIMINFO_E2E=ON a configuration error). Debian's clang 14
# and newer ones are found under their own names too.
include_guard(GLOBAL)

set(siminfo_llvm_versions 19 18 17 16 15 14)
list(TRANSFORM siminfo_llvm_versions PREPEND "clang-" OUTPUT_VARIABLE siminfo_clang_names)
list(TRANSFORM siminfo_llvm_versions PREPEND "ld.lld-" OUTPUT_VARIABLE siminfo_lld_names)
list(TRANSFORM siminfo_llvm_versions PREPEND "llvm-strip-" OUTPUT_VARIABLE siminfo_strip_names)
find_program(SIMINFO_TARGET_CLANG NAMES clang ${siminfo_clang_names}
  DOC "clang, which compiles the target programs and the Linux guests' siminfo-read")
find_program(SIMINFO_TARGET_LLD NAMES ld.lld ${siminfo_lld_names}
  DOC "ld.lld, which links the target programs and the Linux guests' siminfo-read")
find_program(SIMINFO_TARGET_STRIP NAMES llvm-strip ${siminfo_strip_names}
  DOC "llvm-strip, which strips the Linux guests' siminfo-read")
