# Installs the build into a temporary prefix, moves the installed tree
# elsewhere (nothing in it may depend on where it was installed), then uses
# it the way a host project does:
#
#   - pkg-config: siminfo.pc gives the version, the include flags (a C file
#     including both headers compiles with them) and the module's path;
#   - CMake: consumer/ is configured with find_package(siminfo), built with
#     this build's compilers and toolchain, and run on the target (through
#     RUN_ON_TARGET): it loads $<TARGET_FILE:siminfo::module>, which must be
#     the installed module, and checks the region it reads; where the
#     Unicorn adapter is installed, a second program runs a target load
#     through it, and where the SystemC target is, a SystemC platform reads
#     through it. A package of the next major version must not be found, and
#     a component that is not there must be refused with its reason.
#
# Run by ctest (install_consumer); the -D variables come from
# tests/install/CMakeLists.txt.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/script_support.cmake")

require_definitions(install_test.cmake BUILD_DIR WORK_DIR CONSUMER_SOURCE CONSUMER_CACHE GENERATOR
  RUN_ON_TARGET VERSION LIBDIR MODULE_DIR EXPECT_UNICORN EXPECT_SYSTEMC)

file(REMOVE_RECURSE "${WORK_DIR}")
set(staged "${WORK_DIR}/staged")
set(prefix "${WORK_DIR}/prefix")
set(install_config "")
if(CONFIG)
  set(install_config --config "${CONFIG}")
endif()
run("cmake --install" "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${staged}"
  ${install_config})
file(RENAME "${staged}" "${prefix}")
set(module "${prefix}/${MODULE_DIR}/vorn_ext_siminfo.so")
if(NOT EXISTS "${module}")
  message(FATAL_ERROR "the installed tree has no module at ${module}")
endif()

# pkg-config, with the installed tree as its only search path.
if(PKG_CONFIG)
  set(pc_env "${CMAKE_COMMAND}" -E env "PKG_CONFIG_LIBDIR=${prefix}/${LIBDIR}/pkgconfig"
    --unset=PKG_CONFIG_PATH --unset=PKG_CONFIG_SYSROOT_DIR "${PKG_CONFIG}")
  run("pkg-config --modversion" ${pc_env} --modversion siminfo)
  string(STRIP "${out}" pc_version)
  if(NOT pc_version STREQUAL VERSION)
    message(FATAL_ERROR "siminfo.pc gives version '${pc_version}', the project is ${VERSION}")
  endif()
  run("pkg-config --variable=module" ${pc_env} --variable=module siminfo)
  string(STRIP "${out}" pc_module)
  file(REAL_PATH "${pc_module}" pc_module_real)
  file(REAL_PATH "${module}" module_real)
  if(NOT pc_module_real STREQUAL module_real)
    message(FATAL_ERROR "siminfo.pc names the module '${pc_module}', not the installed ${module}")
  endif()
  run("pkg-config --cflags" ${pc_env} --cflags siminfo)
  separate_arguments(pc_cflags UNIX_COMMAND "${out}")
  file(WRITE "${WORK_DIR}/pc_probe.c"
    "#include \"vorn_ext.h\"\n#include \"siminfo_reader.h\"\n"
    "int probe(void) { return VORN_EXT_INTERFACE_VERSION + (int)sizeof(siminfo_region); }\n")
  run("compiling with pkg-config --cflags siminfo" "${C_COMPILER}" ${pc_cflags} -std=c99
    -c "${WORK_DIR}/pc_probe.c" -o "${WORK_DIR}/pc_probe.o")
else()
  message(WARNING "pkg-config was not found: siminfo.pc is not tested (apt-get install pkg-config)")
endif()

# The consumer project, configured against the moved tree. A toolchain file
# that confines package searches to its own root (the MinGW one does) does not
# look in CMAKE_PREFIX_PATH; siminfo_DIR names the package directly.
set(consumer_args -G "${GENERATOR}" -C "${CONSUMER_CACHE}" "-DCMAKE_PREFIX_PATH=${prefix}"
  "-Dsiminfo_DIR=${prefix}/${LIBDIR}/cmake/siminfo" "-DCONSUMER_UNICORN=${EXPECT_UNICORN}"
  "-DCONSUMER_SYSTEMC=${EXPECT_SYSTEMC}")
set(consumer "${WORK_DIR}/consumer")
run("configuring the consumer project" "${CMAKE_COMMAND}" -S "${CONSUMER_SOURCE}" -B "${consumer}"
  ${consumer_args})
run("building the consumer project" "${CMAKE_COMMAND}" --build "${consumer}")

set(probe_name SIMINFO_CONSUMER_PROBE)
set(probe_value "from-the-installed-tree")
set(region_args "size=0x1000,consumer")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env "${probe_name}=${probe_value}"
    "${RUN_ON_TARGET}" "${consumer}/consumer_host${EXE_SUFFIX}" "${region_args}" "${probe_name}"
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
message(STATUS "consumer_host:\n${output}${errors}")
if(NOT status EQUAL 0)
  message(FATAL_ERROR "consumer_host failed (exit status ${status}): ${errors}")
endif()
if(NOT output MATCHES "(^|\n)module: ([^\n]*)\n")
  message(FATAL_ERROR "consumer_host printed no 'module:' line")
endif()
file(REAL_PATH "${CMAKE_MATCH_2}" loaded_real)
if(NOT loaded_real STREQUAL module_real)
  message(FATAL_ERROR
    "$<TARGET_FILE:siminfo::module> is '${CMAKE_MATCH_2}', not the installed module ${module}")
endif()
if(NOT output MATCHES "(^|\n)version: ${VERSION}\n")
  message(FATAL_ERROR "the package's siminfo_VERSION is not ${VERSION}")
endif()
foreach(line "_EXTARGS=${region_args}" "${probe_name}=${probe_value}")
  string(FIND "${output}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "consumer_host did not list the entry ${line}")
  endif()
endforeach()

set(unicorn_program "${consumer}/consumer_unicorn${EXE_SUFFIX}")
if(EXPECT_UNICORN)
  if(NOT EXISTS "${unicorn_program}")
    message(FATAL_ERROR "the Unicorn adapter was installed, but the consumer found no siminfo::unicorn")
  endif()
  # On Windows the program loads Unicorn's DLL from its own folder: the
  # DLL goes beside it, as a Windows host ships it.
  if(UNICORN_DLL)
    file(COPY "${UNICORN_DLL}" DESTINATION "${consumer}")
  endif()
  run("consumer_unicorn (a target load through the installed adapter)" "${RUN_ON_TARGET}"
    "${unicorn_program}")
  message(STATUS "consumer_unicorn: ${out}")
endif()

if(EXPECT_SYSTEMC)
  run("consumer_systemc (a TLM read through the installed target)" "${CMAKE_COMMAND}" -E env
    SYSTEMC_DISABLE_COPYRIGHT_MESSAGE=1 "${RUN_ON_TARGET}" "${consumer}/consumer_systemc${EXE_SUFFIX}")
endif()

# A component the package does not have is refused, saying why: one of no
# such name, and one this build left out.
set(absent_cases "nosuch|siminfo has no component 'nosuch': its components are unicorn and systemc")
if(NOT EXPECT_SYSTEMC)
  list(APPEND absent_cases "systemc|has no SystemC target: it was built without SystemC")
endif()
if(NOT EXPECT_UNICORN)
  list(APPEND absent_cases "unicorn|has no Unicorn adapter: it was built without Unicorn")
endif()
foreach(case IN LISTS absent_cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 component)
  list(GET case 1 reason)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -S "${CONSUMER_SOURCE}" -B "${WORK_DIR}/consumer-${component}"
      ${consumer_args} "-DCONSUMER_COMPONENTS=${component}" -DCONSUMER_UNICORN=OFF
      -DCONSUMER_SYSTEMC=OFF
    OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
  string(REGEX REPLACE "[ \t\n]+" " " flat "${errors}")
  string(FIND "${flat}" "${reason}" at)
  if(status EQUAL 0 OR at EQUAL -1)
    message(FATAL_ERROR
      "find_package(siminfo COMPONENTS ${component}) did not refuse with '${reason}' (status ${status}):\n${errors}")
  endif()
endforeach()

# The version file: a request for the next major version is refused.
string(REGEX MATCH "^[0-9]+" major "${VERSION}")
math(EXPR next_major "${major} + 1")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${CONSUMER_SOURCE}" -B "${WORK_DIR}/consumer-next-major"
    ${consumer_args} "-DCONSUMER_SIMINFO_VERSION=${next_major}.0"
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(status EQUAL 0 OR NOT errors MATCHES "siminfo")
  message(FATAL_ERROR
    "find_package(siminfo ${next_major}.0) accepted version ${VERSION} (status ${status}):\n${errors}")
endif()
