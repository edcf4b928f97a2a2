# Release archives, made by CPack from the install rules (SiminfoInstall):
#
#   cpack --config <build>/CPackConfig.cmake     (or: cmake --build <build> --target package)
#
#   windows-x86 preset   siminfo-<version>-win32.zip
#   windows-x64 preset   siminfo-<version>-win64.zip
#   default preset       siminfo-<version>-linux-x86_64.tar.gz
#   linux-x86 preset     siminfo-<version>-linux-x86.tar.gz
#   quickstart, asan,    siminfo-<version>-linux-x86_64-<preset>.tar.gz: not
#   tsan, fuzz presets   releases, named so (SIMINFO_PACKAGE_FLAVOUR)
#   debian preset        siminfo_<version>-1_amd64.deb (a build that installs
#                        into /usr, with Debian's multiarch library folder)
#
# cpack packs what the build holds; it does not build.
include_guard(GLOBAL)

# The package's name, version and summary are CPack's defaults, from
# project(): siminfo, its VERSION and its DESCRIPTION.
set(CPACK_PACKAGE_VENDOR "the siminfo authors")
set(CPACK_PACKAGE_CONTACT "the siminfo authors")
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
  find_program(SIMINFO_DPKG_DEB dpkg-deb DOC "dpkg-deb, for the .deb package")
  if(SIMINFO_DEBIAN_LAYOUT)
    set(CPACK_GENERATOR DEB)
  else()
    set(CPACK_GENERATOR TGZ)
  endif()
endif()
# A build that is not a release (the quickstart, sanitizer and fuzz presets)
# names its flavour, so that its archive never takes a release's name with
# other contents.
set(SIMINFO_PACKAGE_FLAVOUR "" CACHE STRING
  "Added to the archive's name (siminfo-<version>-<platform>-<flavour>) by a build that is not a release")
if(SIMINFO_PACKAGE_FLAVOUR)
  set(SIMINFO_ARCHIVE_NAME siminfo-${PROJECT_VERSION}-${siminfo_platform}-${SIMINFO_PACKAGE_FLAVOUR})
else()
  set(SIMINFO_ARCHIVE_NAME siminfo-${PROJECT_VERSION}-${siminfo_platform})
endif()
set(CPACK_PACKAGE_FILE_NAME ${SIMINFO_ARCHIVE_NAME})

# The .deb installs into /usr, with Debian's own file name
# (siminfo_<version>-1_<arch>.deb). Its dependencies are those of the module
# and the tool (the C and C++ runtimes), from dpkg-shlibdeps where it is
# installed; the Unicorn adapter's static library needs libunicorn-dev only
# when a host links it. The module lies in /usr/lib/<multiarch>/siminfo/,
# two folders below /usr/lib, where CPack adds no ldconfig scripts (the
# package puts no shared library in the linker's path). The description's
# first line is the summary; the rest follows it.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${SIMINFO_DEB_RELEASE})
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${SIMINFO_DEB_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION
  "siminfo is loaded by an instruction-set simulator into its own process and
places a read-only memory region in the simulated machine's address space,
holding NAME=value strings: the extension's argument text, the simulator's
process id and its environment. Software on the target reads them to learn
about its run.
.
This package holds the module, siminfo-host (which loads it as a
simulator does and shows its region, or writes the region as an image
for QEMU), siminfo-qemu (which runs QEMU with the region as its own,
placed where the guest finds it), the C headers of the interface and of
the reader for target software, the loader library and the Unicorn
adapter for C++ hosts, with their CMake package and pkg-config file, and
the example firmware.")
if(siminfo_deb_arch)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${siminfo_deb_arch})
endif()
find_program(SIMINFO_DPKG_SHLIBDEPS dpkg-shlibdeps DOC "dpkg-shlibdeps, for the .deb's dependencies")
if(SIMINFO_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6, libstdc++6")
endif()
# siminfo-qemu runs Debian's QEMU for the machines it serves.
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "qemu-system-arm, qemu-system-misc, qemu-system-x86")
if(TARGET siminfo_unicorn)
  string(APPEND CPACK_DEBIAN_PACKAGE_SUGGESTS ", libunicorn-dev")
endif()
# Multi-Arch: no, said outright. One package holds both the tool (with
# /usr/bin/siminfo-host, a link into this architecture's library folder)
# and the development files of one architecture: "same" would let two
# architectures' packages collide on /usr/bin/siminfo-host, and "foreign"
# would let this architecture's headers, libraries and module satisfy a
# build for another. docs/install.md says why it is one package.
set(CPACK_SIMINFO_DEB_MULTI_ARCH no)
set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/SiminfoDebMultiArch.cmake)

# The .deb is for this machine's architecture: the static programs for Linux
# guests (component guest, guest/linux), were they built, stay in the
# portable archives, so cpack installs only the rest (the unnamed component)
# for it.
configure_file(${CMAKE_CURRENT_LIST_DIR}/SiminfoCPackOptions.cmake.in
  ${PROJECT_BINARY_DIR}/SiminfoCPackOptions.cmake @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/SiminfoCPackOptions.cmake)

# make package_source: the tracked sources only.
set(CPACK_SOURCE_GENERATOR TGZ)
set(CPACK_SOURCE_PACKAGE_FILE_NAME siminfo-${PROJECT_VERSION}-source)
set(CPACK_SOURCE_IGNORE_FILES "/\\.git/" "/build/" "/build-[^/]*/" "/\\.wine/" "__pycache__")

include(CPack)
