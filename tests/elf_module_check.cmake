# Reads the ELF module's dynamic section and symbol table and checks one of
# them:
#   cmake -DNM=<nm> -DOBJDUMP=<objdump> -DMODULE=<module> -DCHECK=exports|needed
#         -P elf_module_check.cmake
#
# exports: the dynamic symbol table defines exactly the two functions
#          vorn_ext_get_version and vorn_ext_init, unversioned and
#          unmangled, and nothing else: no data, no weak or versioned names,
#          no C++ symbols.
# needed:  the module needs no shared library beyond the C and C++ runtimes.
cmake_minimum_required(VERSION 3.20)

foreach(var MODULE CHECK)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "elf_module_check.cmake: -D${var}=... is missing")
  endif()
endforeach()
if(NOT EXISTS "${MODULE}")
  message(FATAL_ERROR "The module '${MODULE}' does not exist: build the project first.")
endif()

set(failures "")
macro(fail text)
  string(APPEND failures "  ${text}\n")
endmacro()

macro(run_tool tool)
  if(NOT ${tool})
    message(FATAL_ERROR "elf_module_check.cmake: -D${tool}=... is missing (install binutils)")
  endif()
  execute_process(COMMAND "${${tool}}" ${ARGN} "${MODULE}"
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "'${${tool}} ${ARGN} ${MODULE}' failed (${status}): ${errors}")
  endif()
endmacro()

if(CHECK STREQUAL "exports")
  # One defined dynamic symbol per line: "<value> <type> <name>[@version]".
  run_tool(NM -D --defined-only)
  string(REGEX MATCHALL "[^\n]+" lines "${output}")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[0-9a-fA-F]* *([A-Za-z]) (.+)$")
      set(type "${CMAKE_MATCH_1}")
      set(name "${CMAKE_MATCH_2}")
      list(APPEND names "${name}")
      if(NOT name MATCHES "^vorn_ext_(get_version|init)$")
        fail("exports '${name}' (type ${type}); only vorn_ext_get_version and vorn_ext_init may be exported")
      elseif(NOT type STREQUAL "T")
        fail("'${name}' is exported as type ${type}, not as a global function (T)")
      endif()
    else()
      fail("cannot read the nm line '${line}'")
    endif()
  endforeach()
  list(SORT names)
  if(NOT names STREQUAL "vorn_ext_get_version;vorn_ext_init")
    fail("defined dynamic symbols are [${names}], expected exactly [vorn_ext_get_version;vorn_ext_init]")
  endif()
  message(STATUS "exports of ${MODULE}: ${names}")
elseif(CHECK STREQUAL "needed")
  run_tool(OBJDUMP -p)
  if(NOT output MATCHES "file format elf")
    fail("not an ELF file")
  endif()
  string(REGEX MATCHALL "\n *NEEDED +[^\n]+" lines "${output}")
  set(libraries "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^\n *NEEDED +" "" library "${line}")
    list(APPEND libraries "${library}")
    if(NOT library MATCHES "^(libc|libm|libstdc\\+\\+|libgcc_s)\\.so(\\.[0-9]+)*$"
       AND NOT library MATCHES "^ld-linux[^/]*\\.so(\\.[0-9]+)*$")
      fail("needs ${library}, which is neither the C nor the C++ runtime")
    endif()
  endforeach()
  message(STATUS "libraries needed by ${MODULE}: ${libraries}")
else()
  message(FATAL_ERROR "elf_module_check.cmake: unknown CHECK '${CHECK}' (exports or needed)")
endif()

if(failures)
  message(FATAL_ERROR "${MODULE}:\n${failures}")
endif()
