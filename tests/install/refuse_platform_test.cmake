# Configures the project for a platform it does not build for and expects
# configuration to stop with the project's own message, not with a compiler
# or linker error later:
#   cmake -DSOURCE_DIR=... -DWORK_DIR=... -DEXPECT=<regex> -DARGS=<arg>|<arg>...
#         -P refuse_platform_test.cmake
# The compilers are taken as working (CMAKE_<LANG>_COMPILER_WORKS): no
# program is linked for the foreign platform, only its configuration runs.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/script_support.cmake")

require_definitions(refuse_platform_test.cmake SOURCE_DIR WORK_DIR EXPECT ARGS)

string(REPLACE "|" ";" ARGS "${ARGS}")
file(REMOVE_RECURSE "${WORK_DIR}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}" -DCMAKE_C_COMPILER_WORKS=ON
    -DCMAKE_CXX_COMPILER_WORKS=ON -DSIMINFO_BUILD_TESTS=OFF ${ARGS}
  OUTPUT_VARIABLE output ERROR_VARIABLE errors RESULT_VARIABLE status)
if(status EQUAL 0)
  message(FATAL_ERROR "configuring with ${ARGS} succeeded; it must stop with a message")
endif()
# CMake wraps a message's lines; compare the text with the wrapping undone.
string(REGEX REPLACE "\n +" " " errors_joined "${errors}")
if(NOT errors_joined MATCHES "${EXPECT}")
  message(FATAL_ERROR "configuring with ${ARGS} did not stop with the expected message "
                      "('${EXPECT}'):\n${errors}")
endif()
file(REMOVE_RECURSE "${WORK_DIR}")
