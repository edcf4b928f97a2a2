# What cmake --install puts into a prefix (the release archives hold the
# same):
#
#   the module         <libdir>/siminfo/vorn_ext_siminfo.so   Windows: bin/
#   siminfo-host       <libdir>/siminfo/siminfo-host, beside the module it
#                      loads by default, and bin/siminfo-host, a relative
#                      symbolic link to it     Windows: bin/siminfo-host.exe
#   siminfo-qemu       the same (Linux only)
#   the headers        include/siminfo/ (vorn_ext.h, siminfo_reader.h,
#                      siminfo_module.h, siminfo_session.h, siminfo_text.h,
#                      siminfo_unicorn.h and siminfo_tlm_target.h where
#                      built)
#   the libraries      <libdir>/libsiminfo_loader.a, libsiminfo_unicorn.a,
#                      libsiminfo_systemc.a
#   the CMake package  <libdir>/cmake/siminfo/
#   pkg-config         <libdir>/pkgconfig/siminfo.pc
#   the documentation  share/doc/siminfo/ (README.md, LICENSE, docs/,
#                      bench/README.md, tests/README.md, examples/)
#   the Linux guests'  share/siminfo/guest/linux-<cpu>/siminfo-read
#   programs           (where built; guest/linux), and the source for other
#                      CPUs, share/siminfo/guest/source/siminfo-read.c
#   the manual pages   share/man/man1/siminfo-host.1.gz, siminfo-qemu.1.gz
#                      (not on Windows)
#
# <libdir> is GNUInstallDirs' CMAKE_INSTALL_LIBDIR: lib, or Debian's
# lib/<multiarch> when the prefix is /usr at configuration (the debian
# preset, which makes the .deb; it also installs the Debian package's own
# files from packaging/debian). The module is loaded, not linked, so on
# Linux it lives in a directory of its own rather than among the shared
# libraries. Nothing installed holds an absolute path (but the debug
# information of an unstripped build): the tree can be moved as a whole.
include_guard(GLOBAL)
include(CMakePackageConfigHelpers)

# A build that installs into /usr lays the tree out as a Debian package
# does (the .deb is made from one: the debian preset).
if(CMAKE_SYSTEM_NAME STREQUAL "Linux" AND CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(SIMINFO_DEBIAN_LAYOUT ON)
else()
  set(SIMINFO_DEBIAN_LAYOUT OFF)
endif()
set(SIMINFO_DEB_MAINTAINER "siminfo maintainers <maintainers@siminfo.example>" CACHE STRING
  "The .deb's Maintainer field and changelog signature: Name <address>")
if(NOT SIMINFO_DEB_MAINTAINER MATCHES "^[^<>]+ <[^<>@ ]+@[^<>@ ]+>$")
  message(FATAL_ERROR "SIMINFO_DEB_MAINTAINER is '${SIMINFO_DEB_MAINTAINER}': give it as Name <address>")
endif()
# The Debian revision of the package (siminfo_<version>-<revision>_<arch>.deb).
set(SIMINFO_DEB_RELEASE 1)

if(WIN32)
  set(SIMINFO_INSTALL_MODULEDIR ${CMAKE_INSTALL_BINDIR})
else()
  set(SIMINFO_INSTALL_MODULEDIR ${CMAKE_INSTALL_LIBDIR}/siminfo)
endif()
set(SIMINFO_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/siminfo)
set(SIMINFO_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# A MODULE library installs as a LIBRARY on every platform, DLLs included.
install(TARGETS siminfo_interface siminfo_reader siminfo_loader vorn_ext_siminfo
  EXPORT siminfoTargets
  LIBRARY DESTINATION ${SIMINFO_INSTALL_MODULEDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/siminfo
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/siminfo)
install(EXPORT siminfoTargets NAMESPACE siminfo:: DESTINATION ${SIMINFO_INSTALL_CMAKEDIR})

# The Python package's native access path for Unicorn, beside the module,
# where the package looks for it.
install(TARGETS siminfo_unicorn_mmio LIBRARY DESTINATION ${SIMINFO_INSTALL_MODULEDIR})

# The Spike plug-in, beside the module it loads; component spike, which the
# portable archives hold and the .deb leaves out (Debian has no Spike).
if(TARGET siminfo_spike)
  install(TARGETS siminfo_spike LIBRARY DESTINATION ${SIMINFO_INSTALL_MODULEDIR} COMPONENT spike)
endif()

# The Unicorn adapter and the SystemC target have export sets of their own
# (siminfoUnicornTargets, siminfoSystemcTargets): the package's config file
# loads each only when the consumer's Unicorn or SystemC is found.
foreach(host unicorn:Unicorn systemc:Systemc)
  string(REPLACE ":" ";" host "${host}")
  list(GET host 0 name)
  list(GET host 1 export_name)
  if(TARGET siminfo_${name})
    install(TARGETS siminfo_${name}
      EXPORT siminfo${export_name}Targets
      ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
      FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/siminfo
      INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/siminfo)
    install(EXPORT siminfo${export_name}Targets NAMESPACE siminfo::
      DESTINATION ${SIMINFO_INSTALL_CMAKEDIR})
  endif()
endforeach()

# cmake --install --strip and the archives (CPACK_STRIP_FILES) strip the
# programs and the module; this takes the debug information off the static
# libraries too, as Debian's dh_strip does, so that nothing stripped names
# the build tree. (An unstripped install keeps it, for debugging.)
if(CMAKE_STRIP)
  install(CODE "
    if(CMAKE_INSTALL_DO_STRIP)
      foreach(library libsiminfo_loader.a libsiminfo_unicorn.a libsiminfo_systemc.a)
        set(file \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/\${library}\")
        if(EXISTS \"\${file}\")
          execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-debug \"\${file}\" RESULT_VARIABLE status)
          if(NOT status EQUAL 0)
            message(FATAL_ERROR \"${CMAKE_STRIP} --strip-debug \${file} failed\")
          endif()
        endif()
      endforeach()
    endif()")
endif()

# The tools live beside the module they load by default; on Linux bin/ has a
# relative link to each (siminfo-qemu is built for Linux only).
set(siminfo_tools siminfo-host)
if(TARGET siminfo-qemu)
  list(APPEND siminfo_tools siminfo-qemu)
endif()
install(TARGETS ${siminfo_tools} RUNTIME DESTINATION ${SIMINFO_INSTALL_MODULEDIR})
if(NOT WIN32)
  # A tool finds the module in the directory of its resolved path, so the
  # link in bin/ runs it beside the module.
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/install-links)
  foreach(tool IN LISTS siminfo_tools)
    file(RELATIVE_PATH tool_target ${CMAKE_INSTALL_FULL_BINDIR}
      ${CMAKE_INSTALL_PREFIX}/${SIMINFO_INSTALL_MODULEDIR}/${tool})
    if(IS_ABSOLUTE "${SIMINFO_INSTALL_MODULEDIR}")
      set(tool_target ${SIMINFO_INSTALL_MODULEDIR}/${tool})
    endif()
    set(tool_link ${PROJECT_BINARY_DIR}/install-links/${tool})
    file(CREATE_LINK ${tool_target} ${tool_link} SYMBOLIC)
    install(FILES ${tool_link} DESTINATION ${CMAKE_INSTALL_BINDIR})
  endforeach()
endif()

configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/siminfoConfig.cmake.in
  ${PROJECT_BINARY_DIR}/siminfoConfig.cmake
  INSTALL_DESTINATION ${SIMINFO_INSTALL_CMAKEDIR})
# Same major version, and a build for the same pointer size: a 64-bit host
# cannot load a 32-bit module.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/siminfoConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/siminfoConfig.cmake ${PROJECT_BINARY_DIR}/siminfoConfigVersion.cmake
  DESTINATION ${SIMINFO_INSTALL_CMAKEDIR})

# siminfo.pc finds the prefix from its own place (${pcfiledir}), but in the
# .deb, whose tree never moves: there it is /usr, as Debian's own .pc files
# say it.
if(IS_ABSOLUTE "${SIMINFO_INSTALL_PKGCONFIGDIR}" OR SIMINFO_DEBIAN_LAYOUT)
  set(SIMINFO_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH pc_up /prefix/${SIMINFO_INSTALL_PKGCONFIGDIR} /prefix)
  string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
  set(SIMINFO_PC_PREFIX "\${pcfiledir}/${pc_up}")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/siminfo.pc.in ${PROJECT_BINARY_DIR}/siminfo.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/siminfo.pc DESTINATION ${SIMINFO_INSTALL_PKGCONFIGDIR})

# gzip -9n, for the compressed pages: no name or time stamp in them, so the
# same sources give the same bytes.
find_program(SIMINFO_GZIP gzip DOC "gzip, which compresses the manual page and the Debian changelog")
function(siminfo_gzip source out)
  get_filename_component(name ${source} NAME)
  set(compressed ${PROJECT_BINARY_DIR}/compressed/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/compressed
    COMMAND ${SIMINFO_GZIP} -9n -c ${source} > ${compressed}
    DEPENDS ${source} COMMENT "Compressing ${name}")
  set(${out} ${compressed} PARENT_SCOPE)
endfunction()

if(NOT WIN32)
  set(manuals)
  foreach(tool IN LISTS siminfo_tools)
    configure_file(${PROJECT_SOURCE_DIR}/docs/${tool}.1.in ${PROJECT_BINARY_DIR}/man/${tool}.1 @ONLY)
    if(SIMINFO_GZIP)
      siminfo_gzip(${PROJECT_BINARY_DIR}/man/${tool}.1 manual)
    else()
      set(manual ${PROJECT_BINARY_DIR}/man/${tool}.1)
    endif()
    list(APPEND manuals ${manual})
  endforeach()
  if(SIMINFO_GZIP)
    add_custom_target(siminfo_manual ALL DEPENDS ${manuals})
  endif()
  install(FILES ${manuals} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
  FILES_MATCHING PATTERN "*.md")
# The pages keep the places they have in the source tree, so that the links
# between them work in the installed tree too.
install(FILES ${PROJECT_SOURCE_DIR}/bench/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/bench)
install(FILES ${PROJECT_SOURCE_DIR}/tests/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR}/tests)
# The example firmware, whose Makefile finds the installed headers from
# there (../../../../../include/siminfo).
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples
  PATTERN build EXCLUDE PATTERN region.bin EXCLUDE)

# The Debian package's own files, in a build that installs into /usr.
if(SIMINFO_DEBIAN_LAYOUT)
  set(debian_dir ${PROJECT_SOURCE_DIR}/packaging/debian)
  # copyright: the licence text is LICENSE's, less its title and copyright
  # line, indented, with "." for an empty line.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  string(REGEX REPLACE "^[^\n]*\n\n[^\n]*\n\n" "" licence "${licence}")
  string(REGEX REPLACE "\n+$" "" licence "${licence}")
  string(REPLACE "\n\n" "\n.\n" licence "${licence}")
  string(REPLACE "\n" "\n " licence "${licence}")
  set(SIMINFO_DEB_LICENSE_TEXT " ${licence}")
  configure_file(${debian_dir}/copyright.in ${PROJECT_BINARY_DIR}/debian/copyright @ONLY)
  configure_file(${debian_dir}/changelog.in ${PROJECT_BINARY_DIR}/debian/changelog.Debian @ONLY)
  if(NOT SIMINFO_GZIP)
    message(FATAL_ERROR "gzip was not found; the .deb's changelog is compressed with it (install gzip)")
  endif()
  siminfo_gzip(${PROJECT_BINARY_DIR}/debian/changelog.Debian changelog)
  add_custom_target(siminfo_debian_changelog ALL DEPENDS ${changelog})
  install(FILES ${PROJECT_BINARY_DIR}/debian/copyright ${changelog} DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${debian_dir}/siminfo.lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME siminfo)
endif()
