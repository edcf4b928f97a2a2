# A build folder configured before Spike was built finds it once
# scripts/build-spike.sh has built it: hosts/spike looks again at every
# configure while SIMINFO_SPIKE_ROOT is unset.
#
#   cmake -DSOURCE=... -DWORK=... -DCOMMIT=... [-DSPIKE_PREFIX=...] -P found_after_build.cmake
#
# The project is configured (no tests, no guest programs) with an empty
# cache folder of Spike builds, then again in the same folder after a Spike
# install appeared in it: the real one that build-spike.sh made
# (SPIKE_PREFIX), or else a stand-in of its files, whose headers are no
# API. The first configure must say Spike was not found and where it
# looked; the second must find the install (build the plug-in, or name its
# API), not say "not found" again.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE ${WORK})
set(cache ${WORK}/cache)
set(build ${WORK}/build)
file(MAKE_DIRECTORY ${cache}/siminfo/spike)

function(configure result)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env XDG_CACHE_HOME=${cache}
      ${CMAKE_COMMAND} -S ${SOURCE} -B ${build} -DSIMINFO_BUILD_TESTS=OFF
      -DSIMINFO_GUEST_PROGRAMS=OFF
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "the configure failed (${status}):\n${out}\n${err}")
  endif()
  set(${result} "${out}${err}" PARENT_SCOPE)
endfunction()

configure(first)
set(prefix ${cache}/siminfo/spike/${COMMIT})
string(FIND "${first}" "Spike was not found (not in ${prefix}" before)
if(before EQUAL -1)
  message(FATAL_ERROR "before Spike is built, the configure does not say where it looked:\n${first}")
endif()

if(SPIKE_PREFIX AND EXISTS ${SPIKE_PREFIX}/bin/spike)
  file(CREATE_LINK ${SPIKE_PREFIX} ${prefix} SYMBOLIC)
else()
  file(WRITE ${prefix}/bin/spike "#!/bin/sh\n")
  file(WRITE ${prefix}/include/riscv/abstract_device.h "/* a stand-in */\n")
endif()
configure(second)
string(FIND "${second}" "Spike was not found" after)
if(NOT after EQUAL -1)
  message(FATAL_ERROR "after Spike was built in ${prefix}, the same build folder still does not find it:\n${second}")
endif()
message(STATUS "a build folder configured before Spike was built found it afterwards")
