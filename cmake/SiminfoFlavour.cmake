# What kind of build this is, said once for every CMake file to ask:
#
#   SIMINFO_SANITIZE      (cache) the sanitizers the build is made with:
#                         "address" (AddressSanitizer and
#                         UndefinedBehaviorSanitizer), "thread"
#                         (ThreadSanitizer), or empty for none; the asan and
#                         tsan presets set it. Their flags go into
#                         CMAKE_<LANG>_FLAGS and the linker flags here, so
#                         that every target, every check (try_compile) and
#                         the install tests' consumer project are built the
#                         same way.
#   SIMINFO_PLAIN_NATIVE  ON in a native 64-bit build without sanitizers: the
#                         build that runs what does not depend on the
#                         build's flavour (the quick start, the .deb, the
#                         firmware, the static guest programs, the scripts'
#                         tests), the benchmarks and valgrind.
#   SIMINFO_PLAIN_NATIVE_WHY  the reason, for a test listed as skipped in the
#                         other builds.
include_guard(GLOBAL)

set(SIMINFO_SANITIZE "" CACHE STRING
  "Sanitizers to build with: address (ASan and UBSan), thread (TSan), or empty for none")
set_property(CACHE SIMINFO_SANITIZE PROPERTY STRINGS "" address thread)
if(SIMINFO_SANITIZE STREQUAL "address")
  set(siminfo_sanitize_compile "-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer")
  set(siminfo_sanitize_link "-fsanitize=address,undefined")
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC's -Wmaybe-uninitialized sees things that are not there in sanitized code.
    string(APPEND siminfo_sanitize_compile " -Wno-maybe-uninitialized")
  endif()
elseif(SIMINFO_SANITIZE STREQUAL "thread")
  set(siminfo_sanitize_compile "-fsanitize=thread -fno-omit-frame-pointer")
  set(siminfo_sanitize_link "-fsanitize=thread")
elseif(NOT SIMINFO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "SIMINFO_SANITIZE is '${SIMINFO_SANITIZE}': set it to address, thread or nothing")
endif()
if(SIMINFO_SANITIZE)
  if(NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    message(FATAL_ERROR "SIMINFO_SANITIZE=${SIMINFO_SANITIZE} needs GCC or Clang, not ${CMAKE_CXX_COMPILER_ID}")
  endif()
  foreach(lang C CXX)
    string(APPEND CMAKE_${lang}_FLAGS " ${siminfo_sanitize_compile}")
  endforeach()
  foreach(kind EXE SHARED MODULE)
    string(APPEND CMAKE_${kind}_LINKER_FLAGS " ${siminfo_sanitize_link}")
  endforeach()
endif()

if(NOT CMAKE_CROSSCOMPILING AND CMAKE_SIZEOF_VOID_P EQUAL 8 AND NOT SIMINFO_SANITIZE)
  set(SIMINFO_PLAIN_NATIVE ON)
else()
  set(SIMINFO_PLAIN_NATIVE OFF)
endif()
set(SIMINFO_PLAIN_NATIVE_WHY
  "it does not depend on this build's flavour: the default preset (native, 64-bit, no sanitizers) runs it")
