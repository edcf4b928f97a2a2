# The README's quick start, then cmake --install of what it built, in a copy
# of the source tree (WORK_DIR/source, without its build folders) so that
# the presets' own commands run as they stand: `cmake --preset quickstart`,
# `cmake --build --preset quickstart`, `cmake --install build/quickstart
# --prefix ...`. Then it checks that every file the install lists is there and that the
# installed siminfo-host lists a region. The quickstart build builds only the
# module, the tools (siminfo-host; siminfo-qemu on Linux), the loader and
# the Python package's native file; its install must ask for nothing else
# (an install rule for the Unicorn adapter, found on the machine but not
# built, once stopped it).
#
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -P quickstart_test.cmake
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/script_support.cmake")
require_definitions(quickstart_test.cmake SOURCE_DIR WORK_DIR)

file(REMOVE_RECURSE "${WORK_DIR}")
set(source "${WORK_DIR}/source")
set(run_directory "${source}")
set(build "${source}/build/quickstart")
set(prefix "${WORK_DIR}/prefix")
file(COPY "${SOURCE_DIR}/" DESTINATION "${source}"
  PATTERN ".git" EXCLUDE PATTERN "build" EXCLUDE PATTERN "build-*" EXCLUDE PATTERN "__pycache__" EXCLUDE)
run("cmake --preset quickstart" "${CMAKE_COMMAND}" --preset quickstart)
run("cmake --build --preset quickstart" "${CMAKE_COMMAND}" --build --preset quickstart)
run("cmake --install" "${CMAKE_COMMAND}" --install "${build}" --prefix "${prefix}")

file(STRINGS "${build}/install_manifest.txt" installed)
if(NOT installed)
  message(FATAL_ERROR "cmake --install installed nothing")
endif()
foreach(file IN LISTS installed)
  if(NOT EXISTS "${file}" AND NOT IS_SYMLINK "${file}")
    message(FATAL_ERROR "cmake --install lists ${file}, which is not there")
  endif()
endforeach()

run("the installed siminfo-host" "${prefix}/bin/siminfo-host" --args size=0x100)
if(NOT out MATCHES "^_EXTARGS=size=0x100\n_SIMPID=[0-9]+\n")
  message(FATAL_ERROR "the installed siminfo-host printed:\n${out}${err}")
endif()
# Not a release: its archive has a name of its own.
file(STRINGS "${build}/CPackConfig.cmake" file_name REGEX "^set\\(CPACK_PACKAGE_FILE_NAME ")
if(NOT file_name MATCHES "siminfo-[0-9.]+-[a-z0-9_]+-[a-z0-9_]+-quickstart\"")
  message(FATAL_ERROR "the quickstart build would pack to a release's name: ${file_name}")
endif()

list(LENGTH installed count)
message(STATUS "quickstart: built, installed ${count} files, and the installed siminfo-host runs")
