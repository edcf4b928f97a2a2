# libfdt (Debian's libfdt-dev), with which siminfo-host adds the region's
# node to a device tree, and which the tests and the fuzzer use to build
# and check trees. Debian 12's package has no pkg-config file, so it is
# found by its header and library:
#
#   SIMINFO_FDT_FOUND  whether siminfo::fdt exists for this build's target
#   SIMINFO_FDT_WHY    else: why not, naming the package, for a message
# Included by each directory that asks: the results are cached, and the
# target is global.
include(SiminfoPackages)

find_path(SIMINFO_FDT_INCLUDE_DIR libfdt.h DOC "libfdt's header (libfdt-dev)")
# The static library, so that siminfo-host in the portable archives needs no
# libfdt on the machine it runs on.
find_library(SIMINFO_FDT_LIBRARY NAMES libfdt.a fdt DOC "libfdt (libfdt-dev)")
set(SIMINFO_FDT_FOUND OFF)
if(SIMINFO_FDT_INCLUDE_DIR AND SIMINFO_FDT_LIBRARY)
  # A library of another word size (the 64-bit one in a -m32 build) is found
  # by its name but does not link.
  include(CheckCSourceCompiles)
  set(CMAKE_REQUIRED_INCLUDES ${SIMINFO_FDT_INCLUDE_DIR})
  set(CMAKE_REQUIRED_LIBRARIES ${SIMINFO_FDT_LIBRARY})
  check_c_source_compiles("#include <libfdt.h>
int main(void) { return fdt_check_header(\"\") != 0; }" SIMINFO_FDT_LINKS)
  unset(CMAKE_REQUIRED_INCLUDES)
  unset(CMAKE_REQUIRED_LIBRARIES)
  if(SIMINFO_FDT_LINKS)
    set(SIMINFO_FDT_FOUND ON)
  endif()
  if(SIMINFO_FDT_LINKS AND NOT TARGET siminfo::fdt)
    add_library(siminfo::fdt UNKNOWN IMPORTED GLOBAL)
    set_target_properties(siminfo::fdt PROPERTIES IMPORTED_LOCATION ${SIMINFO_FDT_LIBRARY}
      INTERFACE_INCLUDE_DIRECTORIES ${SIMINFO_FDT_INCLUDE_DIR})
  endif()
endif()
if(NOT SIMINFO_FDT_FOUND)
  siminfo_package(libfdt siminfo_fdt_package)
  if(CMAKE_CROSSCOMPILING OR CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(SIMINFO_FDT_WHY "libfdt was not found for this build's target; the default preset builds with Debian's ${siminfo_fdt_package}")
  else()
    set(SIMINFO_FDT_WHY "libfdt was not found (apt-get install ${siminfo_fdt_package})")
  endif()
endif()
