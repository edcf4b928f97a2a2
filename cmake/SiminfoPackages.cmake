# The one reader of scripts/packages.list, the list of the packages the
# project needs (see there): CMake's messages name the package that list
# installs, and each row's CHECK says whether what the row brings is here.
# scripts/check.sh, fuzz.sh, lint.sh and bench_ratios.sh ask through
# cmake/SiminfoPreflight.cmake, which uses these functions in script mode.
# (scripts/install-deps.sh reads the package names alone, in bash: it runs
# before CMake is installed.)
include_guard(GLOBAL)

if(CMAKE_PROJECT_NAME)
  set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_LIST_DIR}/../scripts/packages.list)
endif()

# Every row of the list, comments and blank lines left out.
function(siminfo_package_rows out)
  file(STRINGS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/../scripts/packages.list lines)
  set(rows)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    if(line MATCHES "^[^|]+[|][^|]+[|][^|]+[|][^|]+[|].+")
      list(APPEND rows "${line}")
    endif()
  endforeach()
  set(${out} "${rows}" PARENT_SCOPE)
endfunction()

# The fields of a row: KEY, PACKAGE (without the "?" that marks one the
# archive may lack), OPTIONAL (TRUE for those), PRESETS (a list), CHECK and
# WHAT, as <prefix>_KEY and so on.
function(siminfo_package_fields row prefix)
  string(REPLACE ";" "," row "${row}")
  string(REGEX MATCH "^ *([^ |]+) *[|] *([^ |]+) *[|] *([^ |]+) *[|] *(.*[^ ]) *[|] *(.*[^ ]) *$" matched
    "${row}")
  if(NOT matched)
    message(FATAL_ERROR "scripts/packages.list has a row this reader does not understand: ${row}")
  endif()
  set(key "${CMAKE_MATCH_1}")
  set(package "${CMAKE_MATCH_2}")
  string(REPLACE "," ";" presets "${CMAKE_MATCH_3}")
  set(check "${CMAKE_MATCH_4}")
  set(what "${CMAKE_MATCH_5}")
  set(optional FALSE)
  if(package MATCHES "[?]$")
    string(REGEX REPLACE "[?]$" "" package "${package}")
    set(optional TRUE)
  endif()
  set(${prefix}_KEY "${key}" PARENT_SCOPE)
  set(${prefix}_PACKAGE "${package}" PARENT_SCOPE)
  set(${prefix}_OPTIONAL ${optional} PARENT_SCOPE)
  set(${prefix}_PRESETS "${presets}" PARENT_SCOPE)
  set(${prefix}_CHECK "${check}" PARENT_SCOPE)
  set(${prefix}_WHAT "${what}" PARENT_SCOPE)
endfunction()

# The row `key` of the list, in `out`; a configuration error for a key the
# list does not have.
function(siminfo_package_row key out)
  siminfo_package_rows(rows)
  foreach(row IN LISTS rows)
    if(row MATCHES "^${key} +[|]")
      set(${out} "${row}" PARENT_SCOPE)
      return()
    endif()
  endforeach()
  message(FATAL_ERROR "scripts/packages.list has no row '${key}'")
endfunction()

# The package of the row `key` of the list, in `out`.
function(siminfo_package key out)
  siminfo_package_row(${key} row)
  siminfo_package_fields("${row}" row)
  set(${out} ${row_PACKAGE} PARENT_SCOPE)
endfunction()

# Whether CHECK (the row's own way to tell) finds what it describes, in
# `out` (TRUE or FALSE):
#   command:NAME[,NAME...]   each program is on PATH
#   file:PATH[,PATH...]      one of the files exists (a PATH may be a glob)
#   python:MODULE            /usr/bin/python3 imports it
#   pkgconfig:NAME           pkg-config knows it
#   links:COMPILER FLAG...   COMPILER links a C++ program with the FLAGs
#   cmake-3.25               the running cmake is 3.25 or later
#   -                        nothing to check
function(siminfo_check_present check out)
  set(found TRUE)
  if(check STREQUAL "-")
  elseif(check STREQUAL "cmake-3.25")
    if(CMAKE_VERSION VERSION_LESS 3.25)
      set(found FALSE)
    endif()
  elseif(check MATCHES "^(command|file|python|pkgconfig|links):(.+)$")
    set(kind ${CMAKE_MATCH_1})
    set(argument "${CMAKE_MATCH_2}")
    if(kind STREQUAL "command")
      string(REPLACE "," ";" names "${argument}")
      foreach(name IN LISTS names)
        unset(program)
        find_program(program ${name} NO_CACHE)
        if(NOT program)
          set(found FALSE)
        endif()
      endforeach()
    elseif(kind STREQUAL "file")
      string(REPLACE "," ";" patterns "${argument}")
      set(found FALSE)
      foreach(pattern IN LISTS patterns)
        file(GLOB matches "${pattern}")
        if(matches OR EXISTS "${pattern}")
          set(found TRUE)
        endif()
      endforeach()
    elseif(kind STREQUAL "python")
      execute_process(COMMAND /usr/bin/python3 -c "import ${argument}" RESULT_VARIABLE status
        OUTPUT_QUIET ERROR_QUIET)
      if(NOT status EQUAL 0)
        set(found FALSE)
      endif()
    elseif(kind STREQUAL "pkgconfig")
      execute_process(COMMAND pkg-config --exists "${argument}" RESULT_VARIABLE status
        OUTPUT_QUIET ERROR_QUIET)
      if(NOT status EQUAL 0)
        set(found FALSE)
      endif()
    else()
      separate_arguments(command UNIX_COMMAND "${argument}")
      string(RANDOM LENGTH 12 tag)
      set(scratch "$ENV{TMPDIR}")
      if(NOT scratch)
        set(scratch /tmp)
      endif()
      set(probe "${scratch}/siminfo-link-probe-${tag}")
      file(WRITE "${probe}.cpp" "#include <cstdio>\nint main() { std::puts(\"ok\"); }\n")
      execute_process(COMMAND ${command} "${probe}.cpp" -o "${probe}.out" RESULT_VARIABLE status
        OUTPUT_QUIET ERROR_QUIET)
      file(REMOVE "${probe}.cpp" "${probe}.out")
      if(NOT status EQUAL 0)
        set(found FALSE)
      endif()
    endif()
  else()
    message(FATAL_ERROR "scripts/packages.list has a check this reader does not know: ${check}")
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

# Whether what the row `key` brings is on this machine, by the row's check.
function(siminfo_package_found key out)
  siminfo_package_row(${key} row)
  siminfo_package_fields("${row}" row)
  siminfo_check_present("${row_CHECK}" found)
  set(${out} ${found} PARENT_SCOPE)
endfunction()
