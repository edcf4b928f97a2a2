# Package names for CMake's messages, from scripts/packages.list, the one list
# of the packages the project needs (see there): a message that says what to
# install names the package that list installs.
include_guard(GLOBAL)

set_property(DIRECTORY ${PROJECT_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${PROJECT_SOURCE_DIR}/scripts/packages.list)

# The package of the row `key` of the list, in `out`; a configuration error
# for a key the list does not have.
function(siminfo_package key out)
  file(STRINGS ${PROJECT_SOURCE_DIR}/scripts/packages.list rows REGEX "^${key} +[|]")
  if(NOT rows)
    message(FATAL_ERROR "scripts/packages.list has no row '${key}'")
  endif()
  list(GET rows 0 row)
  string(REGEX REPLACE "^[^|]*[|] *([^ |]+).*" "\\1" package "${row}")
  set(${out} ${package} PARENT_SCOPE)
endfunction()
