# Package names for CMake's messages, from scripts/packages.list, the one list
# of the packages the project needs (see there): a message that says what to
# install names the package that list installs.
include_guard(GLOBAL)

set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/scripts/packages.list)

# The row `key` of the list, in `out`; a configuration error for a key the
# list does not have.
function(siminfo_package_row key out)
  file(STRINGS ${PROJECT_SOURCE_DIR}/scripts/packages.list rows REGEX "^${key} +[|]")
  if(NOT rows)
    message(FATAL_ERROR "scripts/packages.list has no row '${key}'")
  endif()
  list(GET rows 0 row)
  set(${out} "${row}" PARENT_SCOPE)
endfunction()

# The package of the row `key` of the list, in `out`; a configuration error
# for a key the list does not have.
function(siminfo_package key out)
  siminfo_package_row(${key} row)
  string(REGEX REPLACE "^[^|]*[|] *([^ |]+).*" "\\1" package "${row}")
  set(${out} ${package} PARENT_SCOPE)
endfunction()

# Whether what the row `key` brings is on this machine, by the row's own
# check, in `out` (TRUE or FALSE): "file:PATH[,PATH...]" (one of the files
# exists) or "command:NAME[,NAME...]" (each program is found). Other kinds of
# check are for scripts/check.sh only: a configuration error here.
function(siminfo_package_found key out)
  siminfo_package_row(${key} row)
  string(REGEX REPLACE "^[^|]*[|][^|]*[|][^|]*[|] *([^ |]+).*" "\\1" check "${row}")
  string(REGEX MATCH "^(file|command):(.+)$" kind "${check}")
  if(NOT kind)
    message(FATAL_ERROR "the check '${check}' of row '${key}' in scripts/packages.list is not one CMake can make")
  endif()
  string(REPLACE "," ";" things "${CMAKE_MATCH_2}")
  if(CMAKE_MATCH_1 STREQUAL "file")
    set(found FALSE)
    foreach(path IN LISTS things)
      if(EXISTS "${path}")
        set(found TRUE)
      endif()
    endforeach()
  else()
    set(found TRUE)
    foreach(name IN LISTS things)
      unset(program)
      find_program(program ${name} NO_CACHE)
      if(NOT program)
        set(found FALSE)
      endif()
    endforeach()
  endif()
  set(${out} ${found} PARENT_SCOPE)
endfunction()

