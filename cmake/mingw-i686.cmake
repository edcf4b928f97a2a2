# 32-bit Windows (preset windows-x86): Debian's i686 MinGW-w64 compilers
# (package g++-mingw-w64-i686), programs run under 32-bit Wine (packages wine
# and wine32, of the i386 architecture). See mingw-w64.cmake.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(SIMINFO_MINGW_PREFIX i686-w64-mingw32)
set(SIMINFO_WINE_NAMES wine)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
