# Makes one release archive from the build with cpack (packing what is built,
# building nothing), checks its name and its list of files, unpacks
# it and runs the unpacked siminfo-host (through RUN_ON_TARGET: Wine for the
# Windows zip), which must list the region of the module beside it.
#
#   GENERATOR=ZIP  siminfo-<version>-win32.zip or -win64.zip
#   GENERATOR=TGZ  siminfo-<version>-linux-x86_64.tar.gz, which also holds
#                  the static siminfo-read of each Linux guest in GUESTS
#                  (an ELF for that guest's machine)
#   GENERATOR=DEB  siminfo_<version>-1_<arch>.deb, made by a build of its
#                  own: the debian preset, configured and built from
#                  SOURCE_DIR in WORK_DIR/build (this build installs into
#                  another prefix). It must depend on the C and C++ runtimes
#                  only, hold the Debian package's own files, pass
#                  LINTIAN --pedantic --fail-on warning, have its programs
#                  built with Debian's hardening (HARDENING_CHECK), say its
#                  Multi-Arch field, and have a siminfo.pc that names /usr.
#
# Run by ctest (archive_zip, archive_tgz, archive_deb); the -D variables come
# from tests/install/CMakeLists.txt.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/script_support.cmake")

set(required CPACK GENERATOR WORK_DIR RUN_ON_TARGET VERSION)
if(GENERATOR STREQUAL "DEB")
  list(APPEND required SOURCE_DIR DPKG_DEB LINTIAN HARDENING_CHECK)
else()
  list(APPEND required CPACK_CONFIG ARCHIVE_NAME LIBDIR WITH_UNICORN WITH_SYSTEMC)
endif()
require_definitions(archive_test.cmake ${required})
set(run_directory "${WORK_DIR}")

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

# The .deb's build: the debian preset, as docs/install.md gives it.
if(GENERATOR STREQUAL "DEB")
  set(deb_build "${WORK_DIR}/build")
  execute_process(COMMAND "${CMAKE_COMMAND}" --preset debian -B "${deb_build}"
    WORKING_DIRECTORY "${SOURCE_DIR}" RESULT_VARIABLE status OUTPUT_VARIABLE output
    ERROR_VARIABLE output)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "configuring the debian preset failed:\n${output}")
  endif()
  run("building the debian preset" "${CMAKE_COMMAND}" --build "${deb_build}" -j 8)
  set(CPACK_CONFIG "${deb_build}/CPackConfig.cmake")
  file(STRINGS "${deb_build}/CMakeCache.txt" libdir REGEX "^CMAKE_INSTALL_LIBDIR:")
  string(REGEX REPLACE "^[^=]*=" "" LIBDIR "${libdir}")
  file(STRINGS "${deb_build}/CMakeCache.txt" build_type REGEX "^CMAKE_BUILD_TYPE:")
  string(REGEX REPLACE "^[^=]*=" "" CONFIG "${build_type}")
  if(EXISTS "${deb_build}/hosts/unicorn/libsiminfo_unicorn.a")
    set(WITH_UNICORN ON)
  else()
    set(WITH_UNICORN OFF)
  endif()
  if(EXISTS "${deb_build}/hosts/systemc/libsiminfo_systemc.a")
    set(WITH_SYSTEMC ON)
  else()
    set(WITH_SYSTEMC OFF)
  endif()
  if(NOT LIBDIR MATCHES "^lib/[a-z0-9_]+-linux-gnu[a-z]*$")
    message(FATAL_ERROR "the debian preset installs libraries into '${LIBDIR}', not Debian's "
                        "lib/<multiarch>")
  endif()
endif()

set(cpack_config "")
if(CONFIG)
  set(cpack_config -C "${CONFIG}")
endif()
# cpack first brings a Makefile build up to date ("preinstall"), which in a
# test would rebuild, or even reconfigure, the tree that other tests are
# running from. Named as a Ninja build, whose generator has no such step, it
# goes straight to its own install of the build and packs that.
run("cpack -G ${GENERATOR}" "${CPACK}" -G "${GENERATOR}" --config "${CPACK_CONFIG}"
  -D CPACK_CMAKE_GENERATOR=Ninja -B "${WORK_DIR}/out" ${cpack_config})

# What every archive holds, below its top directory (the .deb: below /usr).
string(TOLOWER "${CONFIG}" config_lower)
if(GENERATOR STREQUAL "ZIP")
  set(expected
    bin/siminfo-host.exe
    bin/vorn_ext_siminfo.so
    bin/siminfo_unicorn_mmio.so)
else()
  set(expected
    bin/siminfo-host
    ${LIBDIR}/siminfo/siminfo-host
    bin/siminfo-qemu
    ${LIBDIR}/siminfo/siminfo-qemu
    ${LIBDIR}/siminfo/vorn_ext_siminfo.so
    ${LIBDIR}/siminfo/siminfo_unicorn_mmio.so)
endif()
list(APPEND expected
  include/siminfo/vorn_ext.h
  include/siminfo/siminfo_reader.h
  include/siminfo/siminfo_fdt.h
  include/siminfo/siminfo_print.h
  include/siminfo/siminfo_module.h
  include/siminfo/siminfo_session.h
  include/siminfo/siminfo_text.h
  ${LIBDIR}/libsiminfo_loader.a
  ${LIBDIR}/cmake/siminfo/siminfoConfig.cmake
  ${LIBDIR}/cmake/siminfo/siminfoConfigVersion.cmake
  ${LIBDIR}/cmake/siminfo/siminfoTargets.cmake
  ${LIBDIR}/cmake/siminfo/siminfoTargets-${config_lower}.cmake
  ${LIBDIR}/pkgconfig/siminfo.pc
  share/doc/siminfo/README.md
  share/doc/siminfo/LICENSE
  share/doc/siminfo/docs/hosts.md
  share/doc/siminfo/docs/hosts/siminfo-host.md
  share/doc/siminfo/docs/hosts/siminfo-qemu.md
  share/doc/siminfo/docs/hosts/loader.md
  share/doc/siminfo/docs/hosts/unicorn.md
  share/doc/siminfo/docs/hosts/python.md
  share/doc/siminfo/docs/hosts/systemc.md
  share/doc/siminfo/docs/hosts/spike.md
  share/doc/siminfo/docs/target.md
  share/doc/siminfo/docs/devicetree.md
  share/doc/siminfo/bench/README.md
  share/doc/siminfo/tests/README.md
  share/doc/siminfo/examples/firmware/README.md
  share/doc/siminfo/examples/firmware/Makefile
  share/doc/siminfo/examples/firmware/demo.c)
# The hosts built with a framework of their own: header, library, export set.
foreach(host "UNICORN|unicorn|Unicorn|siminfo_unicorn.h" "SYSTEMC|systemc|Systemc|siminfo_tlm_target.h")
  string(REPLACE "|" ";" host "${host}")
  list(GET host 0 flag)
  list(GET host 1 name)
  list(GET host 2 export_name)
  list(GET host 3 header)
  if(WITH_${flag})
    list(APPEND expected include/siminfo/${header} ${LIBDIR}/libsiminfo_${name}.a
      ${LIBDIR}/cmake/siminfo/siminfo${export_name}Targets.cmake
      ${LIBDIR}/cmake/siminfo/siminfo${export_name}Targets-${config_lower}.cmake)
  endif()
endforeach()
if(WITH_SPIKE)
  list(APPEND expected ${LIBDIR}/siminfo/libsiminfo_spike.so)
endif()
# ELF's e_machine of each guest's program.
set(aarch64_machine b700)
set(armhf_machine 2800)
set(x86_64_machine 3e00)
if(GENERATOR STREQUAL "TGZ")
  foreach(guest IN LISTS GUESTS)
    list(APPEND expected share/siminfo/guest/linux-${guest}/siminfo-read)
  endforeach()
endif()
if(NOT GENERATOR STREQUAL "ZIP")
  list(APPEND expected share/man/man1/siminfo-host.1.gz share/man/man1/siminfo-qemu.1.gz)
  foreach(part siminfo-read.c siminfo_read.h read_file.c read_memory.c kernel_tree.c kernel_tree.h
               acpi.c)
    list(APPEND expected share/siminfo/guest/source/${part})
  endforeach()
endif()
if(GENERATOR STREQUAL "DEB")
  list(APPEND expected
    share/doc/siminfo/copyright
    share/doc/siminfo/changelog.Debian.gz
    share/lintian/overrides/siminfo)
endif()
# Besides those, only further documentation pages and the example
# firmware's other files may be there.
set(allowed "^share/doc/siminfo/(docs/[A-Za-z0-9_-]+\\.md|examples/firmware/[a-z0-9-]+/[a-z0-9_-]+\\.[chSld]+)$")

# The archive and its file list (directories left out).
if(GENERATOR STREQUAL "DEB")
  file(GLOB archives "${WORK_DIR}/out/*.deb")
  if(NOT DEB_ARCH)
    run("dpkg-deb --print-architecture" dpkg --print-architecture)
    string(STRIP "${out}" DEB_ARCH)
  endif()
  set(archive_name "siminfo_${VERSION}-1_${DEB_ARCH}.deb")
  set(top "usr")
else()
  if(GENERATOR STREQUAL "ZIP")
    set(extension zip)
  else()
    set(extension tar.gz)
  endif()
  file(GLOB archives "${WORK_DIR}/out/*.${extension}")
  set(archive_name "${ARCHIVE_NAME}.${extension}")
  set(top "${ARCHIVE_NAME}")
endif()
list(TRANSFORM archives REPLACE "^.*/" "")
if(NOT archives STREQUAL archive_name)
  message(FATAL_ERROR "cpack made [${archives}], expected exactly ${archive_name}")
endif()
if(NOT archive_name MATCHES "${VERSION}")
  message(FATAL_ERROR "the archive name ${archive_name} does not carry the version ${VERSION}")
endif()
set(archive "${WORK_DIR}/out/${archive_name}")

set(unpacked "${WORK_DIR}/unpacked")
file(MAKE_DIRECTORY "${unpacked}")
if(GENERATOR STREQUAL "DEB")
  if(NOT DPKG_DEB)
    message(FATAL_ERROR "dpkg-deb was not found (apt-get install dpkg-dev)")
  endif()
  run("dpkg-deb -c" "${DPKG_DEB}" -c "${archive}")
  # "<mode> <owner> <size> <date> <time> ./path[ -> target]"
  string(REGEX REPLACE "(^|\n)[^\n]* \\./" "\\1" listing "${out}")
  string(REGEX REPLACE " -> [^\n]*" "" listing "${listing}")
  run("dpkg-deb -x" "${DPKG_DEB}" -x "${archive}" "${unpacked}")
else()
  run("listing ${archive_name}" "${CMAKE_COMMAND}" -E tar tf "${archive}")
  set(listing "${out}")
  execute_process(COMMAND "${CMAKE_COMMAND}" -E tar xf "${archive}"
    WORKING_DIRECTORY "${unpacked}" RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "unpacking ${archive_name} failed (exit status ${status})")
  endif()
endif()
string(REGEX MATCHALL "[^\n]+" entries "${listing}")
set(files "")
foreach(entry IN LISTS entries)
  if(entry MATCHES "/$")
    continue()
  endif()
  if(NOT entry MATCHES "^${top}/(.+)$")
    message(FATAL_ERROR "${archive_name} holds '${entry}', outside its top directory ${top}/")
  endif()
  list(APPEND files "${CMAKE_MATCH_1}")
endforeach()
set(problems "")
foreach(file IN LISTS expected)
  list(FIND files "${file}" at)
  if(at EQUAL -1)
    string(APPEND problems "  missing: ${top}/${file}\n")
  endif()
endforeach()
foreach(file IN LISTS files)
  list(FIND expected "${file}" at)
  if(at EQUAL -1 AND NOT file MATCHES "${allowed}")
    string(APPEND problems "  not expected: ${top}/${file}\n")
  endif()
endforeach()
if(problems)
  message(FATAL_ERROR "${archive_name} does not hold the release's files:\n${problems}")
endif()

# Nothing in the archive names this machine's source tree (the debug
# information of unstripped programs and libraries would).
if(DEFINED SOURCE_DIR)
  string(REGEX REPLACE "([][+.*()^$?|\\])" "\\\\\\1" source_pattern "${SOURCE_DIR}")
  set(named "")
  foreach(file IN LISTS files)
    if(NOT IS_SYMLINK "${unpacked}/${top}/${file}")
      file(STRINGS "${unpacked}/${top}/${file}" hits REGEX "${source_pattern}")
      if(hits)
        string(APPEND named "  ${top}/${file}\n")
      endif()
    endif()
  endforeach()
  if(named)
    message(FATAL_ERROR "files of ${archive_name} name the source tree ${SOURCE_DIR}:\n${named}")
  endif()
endif()

# The source for guests of other CPUs says which release it is.
if(NOT GENERATOR STREQUAL "ZIP")
  file(STRINGS "${unpacked}/${top}/share/siminfo/guest/source/siminfo-read.c" version_line
    REGEX "^#define SIMINFO_VERSION ")
  if(NOT version_line STREQUAL "#define SIMINFO_VERSION \"${VERSION}\"")
    message(FATAL_ERROR "the archive's siminfo-read.c defines '${version_line}', not the release ${VERSION}")
  endif()
endif()

# The guests' programs are the static, stripped programs of their machines.
if(GENERATOR STREQUAL "TGZ")
  foreach(guest IN LISTS GUESTS)
    set(program "${unpacked}/${top}/share/siminfo/guest/linux-${guest}/siminfo-read")
    file(READ "${program}" machine OFFSET 18 LIMIT 2 HEX)
    if(NOT machine STREQUAL "${${guest}_machine}")
      message(FATAL_ERROR "${program} is not an ELF for ${guest} (e_machine ${machine})")
    endif()
    run("file list of ${guest}'s siminfo-read" "${CMAKE_COMMAND}" -E cat "${program}")
    if(out MATCHES "\.symtab|\.debug_info")
      message(FATAL_ERROR "${program} is not stripped")
    endif()
  endforeach()
endif()

# Every relative link of the unpacked pages reaches a file of the unpacked
# documentation (anchors are not followed). Links to the header point into
# the source tree, as the README says; the installed one is in include/.
set(doc_dir "${unpacked}/${top}/share/doc/siminfo")
file(GLOB_RECURSE pages RELATIVE "${doc_dir}" "${doc_dir}/*.md")
set(problems "")
foreach(page IN LISTS pages)
  file(READ "${doc_dir}/${page}" text)
  get_filename_component(page_dir "${doc_dir}/${page}" DIRECTORY)
  # Square brackets and semicolons would upset CMake's lists: a link's
  # "](" becomes "<link>(" and the rest of them go.
  string(REPLACE "](" "<link>(" text "${text}")
  string(REGEX REPLACE "[][;]" " " text "${text}")
  string(REGEX MATCHALL "<link>\\([^)# ]+[)#]" links "${text}")
  foreach(link IN LISTS links)
    string(REGEX REPLACE "^<link>\\((.*).$" "\\1" target "${link}")
    if(target MATCHES "^[a-z]+:" OR target MATCHES "\\.h$")
      continue()
    endif()
    get_filename_component(resolved "${page_dir}/${target}" ABSOLUTE)
    if(NOT EXISTS "${resolved}")
      string(APPEND problems "  ${page}: ${target}\n")
    endif()
  endforeach()
endforeach()
if(NOT pages)
  message(FATAL_ERROR "${archive_name} holds no documentation pages in share/doc/siminfo/")
endif()
if(problems)
  message(FATAL_ERROR "links in the documentation of ${archive_name} lead nowhere:\n${problems}")
endif()

if(GENERATOR STREQUAL "DEB")
  foreach(field Package Version Architecture Depends)
    run("dpkg-deb -f ${field}" "${DPKG_DEB}" -f "${archive}" ${field})
    string(STRIP "${out}" deb_${field})
  endforeach()
  if(NOT deb_Package STREQUAL "siminfo" OR NOT deb_Version STREQUAL "${VERSION}-1"
     OR NOT deb_Architecture STREQUAL DEB_ARCH)
    message(FATAL_ERROR "the .deb is ${deb_Package} ${deb_Version} ${deb_Architecture}, "
                        "expected siminfo ${VERSION}-1 ${DEB_ARCH}")
  endif()
  # Said in the control file itself: dpkg-deb -f gives "no" for a field
  # that is not there.
  run("dpkg-deb -f" "${DPKG_DEB}" -f "${archive}")
  if(NOT out MATCHES "(^|\n)Multi-Arch: no\n")
    message(FATAL_ERROR "the .deb's control file has no 'Multi-Arch: no' field:\n${out}")
  endif()
  string(REPLACE "," ";" depends "${deb_Depends}")
  foreach(dependency IN LISTS depends)
    string(STRIP "${dependency}" dependency)
    if(NOT dependency MATCHES "^(libc6|libstdc\\+\\+6|libgcc-s1)( \\(.*\\))?$")
      message(FATAL_ERROR "the .deb depends on '${dependency}'; only the C and C++ runtimes "
                          "(libc6, libstdc++6, libgcc-s1) may be needed (Depends: ${deb_Depends})")
    endif()
  endforeach()
  if(NOT deb_Depends MATCHES "libc6")
    message(FATAL_ERROR "the .deb does not depend on libc6 (Depends: ${deb_Depends})")
  endif()
  # Debian's own checks, warnings included (lintian exits 0 on warnings
  # unless told otherwise).
  execute_process(COMMAND "${LINTIAN}" --pedantic --info --fail-on warning "${archive}"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  string(REGEX REPLACE "running with root privileges is not recommended!\n?" "" errors "${errors}")
  if(NOT status EQUAL 0 OR output MATCHES "(^|\n)[EW]: ")
    message(FATAL_ERROR "lintian --pedantic --fail-on warning found faults in ${archive_name} "
                        "(status ${status}):\n${output}${errors}")
  endif()
  message(STATUS "lintian --pedantic: ${archive_name} is clean\n${output}")

  # Debian's build flags with every hardening feature (dpkg-buildflags,
  # hardening=+all): PIE, the stack protector, _FORTIFY_SOURCE, relro and
  # BIND_NOW. Debian 12's flags for amd64 have no -fcf-protection, so
  # control-flow protection is not asked for.
  execute_process(COMMAND "${HARDENING_CHECK}" --nocfprotection
      "${unpacked}/usr/${LIBDIR}/siminfo/siminfo-host" "${unpacked}/usr/${LIBDIR}/siminfo/vorn_ext_siminfo.so"
      "${unpacked}/usr/${LIBDIR}/siminfo/siminfo_unicorn_mmio.so"
    RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "hardening-check finds the .deb's programs built without Debian's "
                        "hardening (status ${status}):\n${output}${errors}")
  endif()
  message(STATUS "hardening-check:\n${output}")

  file(READ "${unpacked}/usr/${LIBDIR}/pkgconfig/siminfo.pc" pc)
  if(NOT pc MATCHES "(^|\n)prefix=/usr\n" OR NOT pc MATCHES "\nCflags: -I\\\${includedir}/siminfo\n")
    message(FATAL_ERROR "the .deb's siminfo.pc does not name /usr plainly:\n${pc}")
  endif()
endif()

# The unpacked tool, run from bin/: it loads the module of the unpacked tree.
set(tool "${unpacked}/${top}/bin/siminfo-host${EXE_SUFFIX}")
run("the unpacked siminfo-host --version" "${RUN_ON_TARGET}" "${tool}" --version)
if(NOT out MATCHES "^siminfo-host ${VERSION} ")
  message(FATAL_ERROR "the unpacked siminfo-host --version printed '${out}', not version ${VERSION}")
endif()
if(NOT GENERATOR STREQUAL "ZIP")
  run("the unpacked siminfo-qemu --version" "${unpacked}/${top}/bin/siminfo-qemu" --version)
  if(NOT out MATCHES "^siminfo-qemu ${VERSION} ")
    message(FATAL_ERROR "the unpacked siminfo-qemu --version printed '${out}', not version ${VERSION}")
  endif()
endif()
run("the unpacked siminfo-host" "${RUN_ON_TARGET}" "${tool}" --args size=0x100)
message(STATUS "siminfo-host from ${archive_name}:\n${out}${err}")
string(REGEX REPLACE "\r" "" out "${out}")
if(NOT out MATCHES "^_EXTARGS=size=0x100\n_SIMPID=[0-9]+\n")
  message(FATAL_ERROR "the unpacked siminfo-host did not list _EXTARGS=size=0x100 and _SIMPID first")
endif()
if(NOT err MATCHES "region at 0xf0000000, size 0x100: [0-9]+ bytes used")
  message(FATAL_ERROR "the unpacked siminfo-host gave no summary of the region: ${err}")
endif()
