# 32-bit Windows (preset windows-x86): Debian's i686 MinGW-w64 compilers
# (package g++-mingw-w64-i686), programs run under 32-bit Wine (packages wine
# and wine32, of the i386 architecture) in a prefix that is a 32-bit Windows
# (WINEARCH=win32), not the 64-bit one with 32-bit programs on top (WoW64)
# that Debian's wine makes by default when wine64 is installed too. See
# mingw-w64.cmake.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(SIMINFO_MINGW_PREFIX i686-w64-mingw32)
set(SIMINFO_WINE_NAMES wine)
set(SIMINFO_WINEARCH win32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
