#!/bin/sh
# Runs a Windows program under Wine: wine-run.sh WINE PROGRAM ARG...
#
# Wine 8 itself (its Unix process, not the Windows program) now and then dies
# of SIGSEGV as a program exits: seen here about once in a thousand test
# runs, always after the program had printed its result, under parallel
# ctest. That death, and only it, is retried once; any exit status of the
# program itself, a crash of the program included (Wine reports those as
# Windows exception codes), is passed on unchanged.
wine=$1
shift
"$wine" "$@"
status=$?
if [ "$status" -eq 139 ]; then
  echo "wine-run: Wine itself died of SIGSEGV running $1; running it once more" >&2
  "$wine" "$@"
  status=$?
fi
exit "$status"
