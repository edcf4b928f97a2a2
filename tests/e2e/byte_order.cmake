# The Unicorn adapter's byte-order table, proven row by row: for each CPU
# the adapter serves (siminfo_unicorn::byte_order_table()), a snippet of
# loads and stores assembled from snippets/ runs once against RAM and once
# against the region, and the two must agree (byte_order_test.cpp).
#
# Included by CMakeLists.txt twice over: first for the names (the skip
# lists need them), then siminfo_byte_order_tests() adds the build.

# row, snippet source, clang target, extra flags (comma-separated, or -).
# BE8 and AArch64 run little-endian code with big-endian data; BE32 runs
# big-endian code.
set(e2e_byte_order_specs
  "x86_32|x86_32.s|i386-unknown-none-elf|-"
  "x86_64|x86_64.s|x86_64-unknown-none-elf|-"
  "arm|arm.s|armv7a-none-eabi|-"
  "arm_thumb|thumb.s|armv7a-none-eabi|-"
  "arm_be32|arm.s|armebv7a-none-eabi|-"
  "arm_be32_thumb|thumb1.s|armebv4t-none-eabi|-"
  "arm_be8|arm.s|armv7a-none-eabi|-"
  "arm_be8_thumb|thumb.s|armv7a-none-eabi|-"
  "arm_mclass|thumb.s|thumbv7m-none-eabi|-"
  "aarch64|aarch64.s|aarch64-none-elf|-"
  "aarch64_be|aarch64.s|aarch64_be-none-elf|-"
  "mips32|mips32.s|mipsel-unknown-none-elf|-march=mips32r2"
  "mips32_be|mips32.s|mips-unknown-none-elf|-march=mips32r2"
  "ppc32_be|ppc32.s|powerpc-unknown-none-eabi|-"
  "riscv32|riscv32.s|riscv32-unknown-elf|-mno-relax"
  "riscv64|riscv64.s|riscv64-unknown-elf|-mno-relax"
  "sparc32_be|sparc32.s|sparc-unknown-none-elf|-fintegrated-as"
  "m68k_be|m68k.s|m68k-unknown-linux|-"
  "s390x_be|s390x.s|s390x-unknown-linux|-")
set(e2e_byte_order_rows)
foreach(row IN LISTS e2e_byte_order_specs)
  string(REPLACE "|" ";" fields "${row}")
  list(GET fields 0 row)
  list(APPEND e2e_byte_order_rows ${row})
endforeach()
set(e2e_byte_order_cases LoadsMatchRamAfterStores StoresReachWriteMemInMemoryOrder)
set(e2e_byte_order_plain_cases
  ByteOrderTable.RefusesACpuWithNoProvenByteOrder
  ByteOrderTable.PrinterListsEveryRow)

# Every test name of test_byte_order, for the skip lists.
set(e2e_byte_order_tests ${e2e_byte_order_plain_cases})
foreach(case IN LISTS e2e_byte_order_cases)
  foreach(row IN LISTS e2e_byte_order_rows)
    list(APPEND e2e_byte_order_tests Rows/ByteOrder.${case}/${row})
  endforeach()
endforeach()

# Needs SIMINFO_TARGET_CLANG (found by CMakeLists.txt) and llvm-objcopy.
macro(siminfo_byte_order_tests)
  find_program(SIMINFO_TARGET_OBJCOPY NAMES llvm-objcopy llvm-objcopy-19 llvm-objcopy-18
    llvm-objcopy-17 llvm-objcopy-16 llvm-objcopy-15 llvm-objcopy-14
    DOC "llvm-objcopy used to take the byte-order snippets' code out of their objects")
  if(NOT SIMINFO_TARGET_OBJCOPY)
    siminfo_e2e_unavailable("llvm-objcopy, which extracts the byte-order snippets, was not found (install llvm)")
  endif()
  set(snippet_dir ${CMAKE_CURRENT_BINARY_DIR}/snippets)
  file(MAKE_DIRECTORY ${snippet_dir})
  set(snippet_images)
  foreach(row IN LISTS e2e_byte_order_specs)
    string(REPLACE "|" ";" fields "${row}")
    list(GET fields 0 row)
    list(GET fields 1 source)
    list(GET fields 2 triple)
    list(GET fields 3 flags)
    if(flags STREQUAL "-")
      set(flags)
    else()
      string(REPLACE "," ";" flags "${flags}")
    endif()
    set(source ${CMAKE_CURRENT_SOURCE_DIR}/snippets/${source})
    set(object ${snippet_dir}/${row}.o)
    set(image ${snippet_dir}/${row}.bin)
    # No linking: a snippet uses registers only, so its .text is final as
    # assembled (and ld.lld 14 links neither M68K nor s390x).
    add_custom_command(OUTPUT ${image}
      COMMAND ${SIMINFO_TARGET_CLANG} --target=${triple} ${flags} -c ${source} -o ${object}
      COMMAND ${SIMINFO_TARGET_OBJCOPY} -O binary --only-section=.text ${object} ${image}
      DEPENDS ${source}
      COMMENT "Assembling the byte-order snippet for ${row}"
      VERBATIM)
    list(APPEND snippet_images ${image})
  endforeach()
  add_custom_target(siminfo_byte_order_snippets ALL DEPENDS ${snippet_images})

  add_library(siminfo_recording_module MODULE recording_module.c)
  target_include_directories(siminfo_recording_module PRIVATE ${PROJECT_SOURCE_DIR}/include)
  target_link_libraries(siminfo_recording_module PRIVATE siminfo_warnings)
  set_target_properties(siminfo_recording_module PROPERTIES PREFIX "" SUFFIX ".so"
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})

  add_executable(test_byte_order byte_order_test.cpp)
  target_compile_definitions(test_byte_order PRIVATE
    SIMINFO_SNIPPET_DIR="${snippet_dir}"
    SIMINFO_RECORDING_MODULE="$<TARGET_FILE:siminfo_recording_module>")
  target_link_libraries(test_byte_order PRIVATE siminfo_unicorn siminfo_test_host
    GTest::gtest_main siminfo_warnings)
  set_target_properties(test_byte_order PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR})
  add_dependencies(test_byte_order vorn_ext_siminfo siminfo_byte_order_snippets
    siminfo_recording_module siminfo-unicorn-table)
  gtest_discover_tests(test_byte_order DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
    PROPERTIES LABELS e2e)
endmacro()
