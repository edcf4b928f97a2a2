# Reads the Windows module's tables with objdump -p and checks one of them:
#   cmake -DOBJDUMP=<objdump> -DMODULE=<dll> -DCHECK=exports|imports -P pe_module_check.cmake
#
# exports: the file is a 32-bit DLL whose export directory names it
#          vorn_ext_siminfo.so and holds exactly the two undecorated names
#          vorn_ext_get_version and vorn_ext_init, and no export by ordinal
#          alone.
# imports: every DLL it imports from is one that every Windows system has
#          (KERNEL32.dll, msvcrt.dll): the C and C++ runtimes are linked in.
cmake_minimum_required(VERSION 3.20)

foreach(var OBJDUMP MODULE CHECK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "pe_module_check.cmake: -D${var}=... is missing")
  endif()
endforeach()
if(NOT EXISTS "${MODULE}")
  message(FATAL_ERROR "The module '${MODULE}' does not exist: build the project first.")
endif()

execute_process(COMMAND "${OBJDUMP}" -p "${MODULE}"
  OUTPUT_VARIABLE dump ERROR_VARIABLE errors RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "'${OBJDUMP} -p ${MODULE}' failed (${status}): ${errors}")
endif()

set(failures "")
macro(fail text)
  string(APPEND failures "  ${text}\n")
endmacro()

if(CHECK STREQUAL "exports")
  if(NOT dump MATCHES "file format pei-i386")
    fail("not a 32-bit PE file (objdump reports no 'file format pei-i386')")
  endif()
  if(NOT dump MATCHES "\nCharacteristics [^\n]*\n(\t[^\n]*\n)*\tDLL\n")
    fail("the file is not marked as a DLL")
  endif()
  if(dump MATCHES "\nName[ \t]+[0-9a-fA-F]+ ([^\n]*)\n")
    if(NOT CMAKE_MATCH_1 STREQUAL "vorn_ext_siminfo.so")
      fail("the export directory names the module '${CMAKE_MATCH_1}', not 'vorn_ext_siminfo.so'")
    endif()
  else()
    fail("no export directory")
  endif()

  # "[Ordinal/Name Pointer] Table" lists one exported name per line.
  set(names "")
  if(dump MATCHES "\\[Ordinal/Name Pointer\\] Table\n((\t[^\n]*\n)*)")
    string(REGEX MATCHALL "\t\\[ *[0-9]+\\] [^\n]+" entries "${CMAKE_MATCH_1}")
    foreach(entry IN LISTS entries)
      string(REGEX REPLACE "^\t\\[ *[0-9]+\\] " "" name "${entry}")
      list(APPEND names "${name}")
    endforeach()
  endif()
  list(SORT names)
  if(NOT names STREQUAL "vorn_ext_get_version;vorn_ext_init")
    fail("exported names are [${names}], expected exactly [vorn_ext_get_version;vorn_ext_init]")
  endif()
  if(dump MATCHES "\n\tExport Address Table[ \t]+([0-9a-fA-F]+)\n")
    set(address_entries "${CMAKE_MATCH_1}")
    if(NOT address_entries MATCHES "^0*2$")
      fail("the export address table has 0x${address_entries} entries, expected 2")
    endif()
  else()
    fail("objdump shows no export address table")
  endif()
  message(STATUS "exports of ${MODULE}: ${names}")
elseif(CHECK STREQUAL "imports")
  set(allowed kernel32.dll msvcrt.dll)
  string(REGEX MATCHALL "\tDLL Name: [^\n]*" lines "${dump}")
  set(dlls "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^\tDLL Name: " "" dll "${line}")
    list(APPEND dlls "${dll}")
    string(TOLOWER "${dll}" lower)
    if(NOT lower IN_LIST allowed)
      fail("imports from ${dll}, which is not a system DLL (allowed: ${allowed}); "
           "link the runtimes statically (-static)")
    endif()
  endforeach()
  if(NOT dlls)
    fail("no import table found")
  endif()
  message(STATUS "imports of ${MODULE}: ${dlls}")
else()
  message(FATAL_ERROR "pe_module_check.cmake: unknown CHECK '${CHECK}' (exports or imports)")
endif()

if(failures)
  message(FATAL_ERROR "${MODULE}:\n${failures}")
endif()
