# Release archives, made by CPack from the install rules (SiminfoInstall):
#
#   cpack --config <build>/CPackConfig.cmake     (or: cmake --build <build> --target package)
#
#   windows-x86 preset   siminfo-<version>-win32.zip
#   windows-x64 preset   siminfo-<version>-win64.zip
#   default preset       siminfo-<version>-linux-x86_64.tar.gz and siminfo_<version>-1_amd64.deb
#
# cpack packs what the build holds; it does not build.
include_guard(GLOBAL)

set(CPACK_PACKAGE_NAME siminfo)
set(CPACK_PACKAGE_VENDOR "the siminfo authors")
set(CPACK_PACKAGE_CONTACT "the siminfo authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_VERBATIM_VARIABLES ON)
# Everything is in one package; the archive holds one top directory named
# like the archive.
set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
# The programs and libraries without their debug information.
set(CPACK_STRIP_FILES ON)

if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i.86|x86)$")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(siminfo_cpu x86_64)
    set(siminfo_deb_arch amd64)
  else()
    set(siminfo_cpu x86)
    set(siminfo_deb_arch i386)
  endif()
else()
  string(TOLOWER "${CMAKE_SYSTEM_PROCESSOR}" siminfo_cpu)
  set(siminfo_deb_arch "")
endif()

if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(siminfo_platform win64)
  else()
    set(siminfo_platform win32)
  endif()
  set(CPACK_GENERATOR ZIP)
else()
  string(TOLOWER "${CMAKE_SYSTEM_NAME}-${siminfo_cpu}" siminfo_platform)
  set(CPACK_GENERATOR TGZ)
  find_program(SIMINFO_DPKG_DEB dpkg-deb DOC "dpkg-deb, for the .deb package")
  if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND SIMINFO_DPKG_DEB)
    list(APPEND CPACK_GENERATOR DEB)
  endif()
endif()
set(SIMINFO_ARCHIVE_NAME siminfo-${PROJECT_VERSION}-${siminfo_platform})
set(CPACK_PACKAGE_FILE_NAME ${SIMINFO_ARCHIVE_NAME})

# The .deb installs into /usr, with Debian's own file name
# (siminfo_<version>-1_<arch>.deb). Its dependencies are those of the module
# and the tool (the C and C++ runtimes), from dpkg-shlibdeps where it is
# installed; the Unicorn adapter's static library needs libunicorn-dev only
# when a host links it.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the siminfo authors")
if(siminfo_deb_arch)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${siminfo_deb_arch})
endif()
find_program(SIMINFO_DPKG_SHLIBDEPS dpkg-shlibdeps DOC "dpkg-shlibdeps, for the .deb's dependencies")
if(SIMINFO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()
if(TARGET siminfo_unicorn)
  set(CPACK_DEBIAN_PACKAGE_SUGGESTS libunicorn-dev)
endif()

# The .deb is for this machine's architecture: the static programs for Linux
# guests (component guest, guest/linux) stay in the portable archives, so
# cpack installs only the rest (the unnamed component) for it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/SiminfoCPackOptions.cmake.in
  ${PROJECT_BINARY_DIR}/SiminfoCPackOptions.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/SiminfoCPackOptions.cmake)

# make package_source: the tracked sources only.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME siminfo-${PROJECT_VERSION}-source)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build/" "/build-[^/]*/" "/\\.wine/" "__pycache__")

include(CPack)
