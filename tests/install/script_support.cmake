# What the install tests' `cmake -P` scripts share. Include it after
# cmake_minimum_required:
#
#   include("${CMAKE_CURRENT_LIST_DIR}/script_support.cmake")

# require_definitions(<script name> <var>...): stops the script, naming the
# first -D<var>=... that its caller left out.
function(require_definitions script)
  foreach(var IN LISTS ARGN)
    if(NOT DEFINED ${var})
      message(FATAL_ERROR "${script}: -D${var}=... is missing")
    endif()
  endforeach()
endfunction()

# run(<what> <command>...): runs the command (in `run_directory` when the
# script sets it) and stops the test with the command, its status and its
# output when it fails. Leaves the standard output in `out` and the standard
# error in `err`.
function(run what)
  set(directory)
  if(run_directory)
    set(directory WORKING_DIRECTORY "${run_directory}")
  endif()
  execute_process(COMMAND ${ARGN} ${directory} RESULT_VARIABLE status OUTPUT_VARIABLE output
    ERROR_VARIABLE errors)
  if(NOT status EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "${what} failed (exit status ${status}):\n  ${command}\n${output}${errors}")
  endif()
  set(out "${output}" PARENT_SCOPE)
  set(err "${errors}" PARENT_SCOPE)
endfunction()
