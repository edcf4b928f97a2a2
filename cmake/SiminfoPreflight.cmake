# What some presets (or the linters, the fuzzer, the benchmark scripts) need
# and this machine lacks, by scripts/packages.list:
#
#   cmake -DPRESETS="default;asan" -P cmake/SiminfoPreflight.cmake
#
# prints, on standard output, one line for each missing piece, "WHAT, from
# package PACKAGE", each once, and nothing when nothing is missing; the
# scripts that run it (check.sh, fuzz.sh, lint.sh, bench_ratios.sh) say what
# to install. A row applies to the names in its PRESETS field, or to every
# preset with "all".
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/SiminfoPackages.cmake)

if(NOT DEFINED PRESETS)
  message(FATAL_ERROR "usage: cmake -DPRESETS=\"P1;P2\" -P cmake/SiminfoPreflight.cmake")
endif()

siminfo_package_rows(rows)
set(missing)
foreach(row IN LISTS rows)
  siminfo_package_fields("${row}" row)
  set(applies FALSE)
  foreach(preset IN LISTS PRESETS)
    if(preset IN_LIST row_PRESETS OR "all" IN_LIST row_PRESETS)
      set(applies TRUE)
    endif()
  endforeach()
  if(NOT applies)
    continue()
  endif()
  siminfo_check_present("${row_CHECK}" found)
  if(NOT found)
    set(package "${row_PACKAGE}")
    if(package STREQUAL "wine32:i386")
      set(package "wine32:i386 (after dpkg --add-architecture i386)")
    endif()
    list(APPEND missing "${row_WHAT}, from package ${package}")
  endif()
endforeach()
list(REMOVE_DUPLICATES missing)
foreach(line IN LISTS missing)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${line}")
endforeach()
