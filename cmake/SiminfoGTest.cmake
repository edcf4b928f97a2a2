# Provides GoogleTest as the targets GTest::gtest, GTest::gtest_main,
# GTest::gmock and GTest::gmock_main.
#
# A native build uses the installed package (find_package). Debian's prebuilt
# libraries are 64-bit only, so a 32-bit or cross-compiled build compiles
# GoogleTest from its sources instead (package googletest, in
# /usr/src/googletest), with this build's compiler and flags.
include_guard(GLOBAL)

if(CMAKE_CROSSCOMPILING OR CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(siminfo_gtest_from_source_default ON)
else()
  set(siminfo_gtest_from_source_default OFF)
endif()
option(SIMINFO_GTEST_FROM_SOURCE "Build GoogleTest from its sources"
  ${siminfo_gtest_from_source_default})
set(SIMINFO_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH
  "GoogleTest's source tree, used when SIMINFO_GTEST_FROM_SOURCE is ON")

if(SIMINFO_GTEST_FROM_SOURCE)
  if(NOT EXISTS ${SIMINFO_GTEST_SOURCE_DIR}/CMakeLists.txt)
    message(FATAL_ERROR
      "GoogleTest's sources are not in '${SIMINFO_GTEST_SOURCE_DIR}': install the "
      "Debian package googletest, or set SIMINFO_GTEST_SOURCE_DIR to a GoogleTest "
      "source tree.")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${SIMINFO_GTEST_SOURCE_DIR} ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
  foreach(lib gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${lib})
      add_library(GTest::${lib} ALIAS ${lib})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()
