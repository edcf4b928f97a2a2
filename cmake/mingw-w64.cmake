# Cross-compiling for Windows with Debian's MinGW-w64 toolchains; included by
# mingw-i686.cmake (32-bit, package g++-mingw-w64-i686) and
# mingw-x86_64.cmake (64-bit, package g++-mingw-w64-x86-64), which set
# SIMINFO_MINGW_PREFIX, the target triple, and SIMINFO_WINE_NAMES, the Wine
# loaders that run this target's programs. The programs built run on this
# machine through Wine.
#
# The -posix compilers are the ones with the POSIX thread model: the default
# win32 model has no std::mutex, which GoogleTest needs. Everything is linked
# with -static, so the module and the test programs import only system DLLs
# (KERNEL32, msvcrt) and Wine needs no MinGW runtime DLL beside them.
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${SIMINFO_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SIMINFO_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${SIMINFO_MINGW_PREFIX}-windres)
# The binutils of the same target; CMake cannot derive them from the -posix
# compiler names.
foreach(tool AR RANLIB OBJDUMP OBJCOPY STRIP NM)
  string(TOLOWER ${tool} name)
  find_program(CMAKE_${tool} ${SIMINFO_MINGW_PREFIX}-${name})
endforeach()

set(CMAKE_FIND_ROOT_PATH /usr/${SIMINFO_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The libraries that scripts/build-windows-libraries.sh builds for this
# target into its cache ($SIMINFO_WINDOWS_CACHE, else ~/.cache/siminfo:
# folders <library>-<version>-<triple>), Unicorn and Google Benchmark: each
# folder becomes one of the roots that CMake finds this target's files
# under, and Unicorn's unicorn.pc the one that pkg-config reads. pkg-config
# reads no other folder of this machine's: the machine's own .pc files
# describe Linux libraries.
if(DEFINED ENV{SIMINFO_WINDOWS_CACHE})
  set(SIMINFO_WINDOWS_CACHE "$ENV{SIMINFO_WINDOWS_CACHE}")
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(SIMINFO_WINDOWS_CACHE "$ENV{XDG_CACHE_HOME}/siminfo")
else()
  set(SIMINFO_WINDOWS_CACHE "$ENV{HOME}/.cache/siminfo")
endif()
set(ENV{PKG_CONFIG_LIBDIR} "/usr/${SIMINFO_MINGW_PREFIX}/lib/pkgconfig")
foreach(library unicorn benchmark)
  file(GLOB builds LIST_DIRECTORIES true "${SIMINFO_WINDOWS_CACHE}/${library}-*-${SIMINFO_MINGW_PREFIX}")
  set(found "")
  foreach(build IN LISTS builds)
    if(EXISTS "${build}/.complete")
      set(found "${build}")  # the last in sorted order: the newest
    endif()
  endforeach()
  if(found)
    list(APPEND CMAKE_FIND_ROOT_PATH "${found}")
    if(library STREQUAL "unicorn")
      set(ENV{PKG_CONFIG_LIBDIR} "${found}/lib/pkgconfig:$ENV{PKG_CONFIG_LIBDIR}")
    endif()
  endif()
endforeach()

# The C and C++ runtimes (libgcc, libstdc++, winpthread) go into every
# program and module.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# ctest and gtest_discover_tests run the test programs through Wine, in a
# Wine prefix of this build's own (created on first use), with Wine's fixme
# messages and its Mono/Gecko installers off; Wine's errors are shown.
# scripts/wine-run.pl makes the prefix on the first run, once however many
# tests start at the same time, and retries a program once when Wine did not
# carry it to its end (never when the program fails; see there).
find_program(SIMINFO_WINE NAMES ${SIMINFO_WINE_NAMES} PATHS /usr/lib/wine
  DOC "The Wine loader that runs this build's programs")
find_program(SIMINFO_PERL perl DOC "Perl, which runs scripts/wine-run.pl")
# Debian 12's Wine has no preloader, the small program that reserves the
# address ranges Windows programs need (the shared user data at 0x7ffe0000,
# among others) before anything else is mapped: with the addresses of its
# mappings randomized, a Wine process now and then finds one of them taken
# and fails to start ("failed to map the shared user data: c0000018", seen
# once in some thousands of test runs). setarch -R (util-linux) turns the
# randomization off for Wine and every process it starts, so that each run
# lays out its memory the same way as every run that works.
find_program(SIMINFO_SETARCH setarch DOC "setarch (util-linux), which runs Wine without address randomization")
if(SIMINFO_WINE AND SIMINFO_PERL)
  # The prefix's folder names its architecture: Wine refuses a prefix of
  # the other one.
  set(SIMINFO_WINEPREFIX ${CMAKE_BINARY_DIR}/wine-prefix-${SIMINFO_WINEARCH})
  set(no_randomization "")
  if(SIMINFO_SETARCH)
    set(no_randomization ${SIMINFO_SETARCH} ${CMAKE_HOST_SYSTEM_PROCESSOR} -R)
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR
    ${CMAKE_COMMAND} -E env
    WINEPREFIX=${SIMINFO_WINEPREFIX} WINEARCH=${SIMINFO_WINEARCH} WINEDEBUG=fixme-all
    "WINEDLLOVERRIDES=mscoree,mshtml="
    ${no_randomization} ${SIMINFO_PERL} ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.pl
    ${SIMINFO_WINE})
endif()
