# Run by cpack after it has made the .deb (CPACK_POST_BUILD_SCRIPTS): gives
# the package its Multi-Arch field, which CPack 3.25 cannot write, by
# unpacking the control file, adding the field after Architecture, and
# packing the same files again with dpkg-deb. The value comes from
# CPACK_SIMINFO_DEB_MULTI_ARCH (see cmake/SiminfoPackage.cmake for why it is
# what it is).
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  find_program(dpkg_deb dpkg-deb REQUIRED)
  set(tree "${package}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND "${dpkg_deb}" --raw-extract "${package}" "${tree}"
    RESULT_VARIABLE status ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --raw-extract ${package} failed: ${errors}")
  endif()
  file(READ "${tree}/DEBIAN/control" control)
  if(NOT control MATCHES "(^|\n)Multi-Arch: ")
    string(REGEX REPLACE "(^|\n)(Architecture: [^\n]*\n)"
      "\\1\\2Multi-Arch: ${CPACK_SIMINFO_DEB_MULTI_ARCH}\n" control "${control}")
    file(WRITE "${tree}/DEBIAN/control" "${control}")
  endif()
  execute_process(COMMAND "${dpkg_deb}" --root-owner-group -Zxz --build "${tree}" "${package}"
    RESULT_VARIABLE status OUTPUT_QUIET ERROR_VARIABLE errors)
  file(REMOVE_RECURSE "${tree}")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "dpkg-deb --build of ${package} with its Multi-Arch field failed: ${errors}")
  endif()
endforeach()
