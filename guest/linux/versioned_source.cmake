# Writes siminfo-read.c as it is installed for guests of other CPUs: the
# source with the release's version in place of the "unknown" that a build
# without -DSIMINFO_VERSION gets, so that the program a user builds from it
# says which release it comes from.
#
#   cmake -DSOURCE=siminfo-read.c -DOUTPUT=... -DVERSION=1.2.3 -P versioned_source.cmake
cmake_minimum_required(VERSION 3.25)
file(READ "${SOURCE}" text)
set(fallback "#define SIMINFO_VERSION \"unknown\"")
string(FIND "${text}" "${fallback}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "${SOURCE} has no line '${fallback}' to put the version ${VERSION} in")
endif()
string(REPLACE "${fallback}" "#define SIMINFO_VERSION \"${VERSION}\"" text "${text}")
file(WRITE "${OUTPUT}" "${text}")
