# Tools that some test directories (e2e, qemu, systemc) need and a build
# machine may lack. SIMINFO_E2E (top-level CMakeLists.txt) says what a missing
# one does: with AUTO or OFF each directory lists the tests it cannot run as
# skipped, with the reason; with ON the configuration stops.
include_guard(GLOBAL)

# Stops the configuration when SIMINFO_E2E is ON: `where` is the directory
# (tests/e2e), `why` what is missing, `tests` which tests a skip would
# leave out ("the end-to-end tests").
function(siminfo_fail_if_required where why tests)
  if(SIMINFO_E2E_MODE STREQUAL "ON")
    message(FATAL_ERROR "${where}: ${why}. SIMINFO_E2E=ON needs it (or configure with -DSIMINFO_E2E=AUTO to skip ${tests}).")
  endif()
endfunction()

# clang and ld.lld, which build the freestanding target programs:
# SIMINFO_TARGET_CLANG and SIMINFO_TARGET_LLD, false when not found.
include(SiminfoTargetTools)

# Compiles an empty target program with SIMINFO_TARGET_CLANG and the flags
# that follow `out`, in `check_dir` as check-<stem>.o, so that a missing back
# end is reported at configuration and not as a build failure later. Sets
# `out` to "" when it compiles, else to a line saying that clang cannot
# compile for `label`, with clang's own output.
function(siminfo_target_compile_check check_dir stem label out)
  file(WRITE ${check_dir}/check.c "void probe_main(void) {}\n")
  execute_process(
    COMMAND ${SIMINFO_TARGET_CLANG} ${ARGN} -c check.c -o check-${stem}.o
    WORKING_DIRECTORY ${check_dir} RESULT_VARIABLE compiled ERROR_VARIABLE output OUTPUT_QUIET)
  if(compiled EQUAL 0)
    set(${out} "" PARENT_SCOPE)
  else()
    string(STRIP "${output}" output)
    set(${out} "${SIMINFO_TARGET_CLANG} cannot compile for ${label}: ${output}" PARENT_SCOPE)
  endif()
endfunction()
