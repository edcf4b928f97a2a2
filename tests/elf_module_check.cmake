# Lists the dynamic symbols that an ELF module defines and checks that they
# are exactly the two entry points:
#   cmake -DNM=<nm> -DMODULE=<module.so> -P elf_module_check.cmake
cmake_minimum_required(VERSION 3.20)

foreach(var NM MODULE)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "elf_module_check.cmake: -D${var}=... is missing")
  endif()
endforeach()
if(NOT EXISTS "${MODULE}")
  message(FATAL_ERROR "The module '${MODULE}' does not exist: build the project first.")
endif()

execute_process(COMMAND "${NM}" -D --defined-only "${MODULE}"
  OUTPUT_VARIABLE dump ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "'${NM} -D --defined-only ${MODULE}' failed (${status}): ${errors}")
endif()

# Lines are "VALUE TYPE NAME" (or "TYPE NAME" for symbols without a value).
string(REGEX MATCHALL "[^\n]+" lines "${dump}")
set(names "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^.* [A-Za-z] " "" name "${line}")
  list(APPEND names "${name}")
endforeach()
list(SORT names)
if(NOT names STREQUAL "vorn_ext_get_version;vorn_ext_init")
  message(FATAL_ERROR "${MODULE} exports [${names}], expected exactly "
                      "[vorn_ext_get_version;vorn_ext_init]")
endif()
message(STATUS "exports of ${MODULE}: ${names}")
