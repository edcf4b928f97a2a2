# The .deb's build takes Debian's compiler and linker flags, as a package
# built by Debian's own tools does: those dpkg-buildflags gives with every
# hardening feature on (DEB_BUILD_MAINT_OPTIONS=hardening=+all; on Debian 12
# the stack protector, _FORTIFY_SOURCE=2, relro and BIND_NOW, with PIE the
# compiler's default). Included before project(), on the first
# configuration, it hands them to CMake the way a build environment does:
# CFLAGS and CXXFLAGS (with CPPFLAGS, which CMake does not read) and LDFLAGS,
# from which project() makes the initial CMAKE_<LANG>_FLAGS and linker flags.
# A variable the environment already sets is left as it is.
include_guard(GLOBAL)

find_program(SIMINFO_DPKG_BUILDFLAGS dpkg-buildflags
  DOC "dpkg-buildflags, which gives the .deb's compiler and linker flags")
if(NOT SIMINFO_DPKG_BUILDFLAGS)
  message(FATAL_ERROR
    "SIMINFO_DEB_BUILDFLAGS is on (the debian preset), but dpkg-buildflags was not found: "
    "install dpkg-dev, or configure with -DSIMINFO_DEB_BUILDFLAGS=OFF for a .deb built with "
    "the build type's flags alone")
endif()

function(siminfo_deb_flag name out)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
      ${SIMINFO_DPKG_BUILDFLAGS} --get ${name}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}
    OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-buildflags --get ${name} failed (status ${status})")
  endif()
  set(${out} "${value}" PARENT_SCOPE)
endfunction()

siminfo_deb_flag(CPPFLAGS cppflags)
foreach(pair CFLAGS:CFLAGS CXXFLAGS:CXXFLAGS LDFLAGS:LDFLAGS)
  string(REPLACE ":" ";" pair "${pair}")
  list(GET pair 0 variable)
  if(DEFINED ENV{${variable}})
    continue()
  endif()
  siminfo_deb_flag(${variable} value)
  if(NOT variable STREQUAL "LDFLAGS")
    string(APPEND value " ${cppflags}")
  endif()
  set(ENV{${variable}} "${value}")
endforeach()
