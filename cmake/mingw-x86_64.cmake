# 64-bit Windows (preset windows-x64): Debian's x86-64 MinGW-w64 compilers
# (package g++-mingw-w64-x86-64), programs run under 64-bit Wine (package
# wine64). Debian installs its loader as /usr/lib/wine/wine64, off PATH; the
# prefix it creates is a 64-bit one. See mingw-w64.cmake.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(SIMINFO_MINGW_PREFIX x86_64-w64-mingw32)
set(SIMINFO_WINE_NAMES wine64)
set(SIMINFO_WINEARCH win64)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
