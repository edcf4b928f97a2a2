# shellcheck shell=bash
# The options of the scripts that build libraries into the cache
# (build-spike.sh, build-windows-libraries.sh), sourced by them:
#
#   take_job_options "$usage" "$@"; set -- "${arguments[@]}"
#
# reads -j N (or -jN) and -- before the arguments. It sets `jobs` to that
# count, else SIMINFO_JOBS, else the processors this process may run on
# (nproc, which honours the CPU affinity that taskset or a container sets),
# and `arguments` to what follows the options. A bad count or an unknown
# option ends the script through its own fail, with the usage line.

take_job_options() {
  local usage=$1
  shift
  jobs=${SIMINFO_JOBS:-}
  while [ $# -gt 0 ]; do
    case "$1" in
      -j) [ $# -ge 2 ] || fail "-j needs a number; $usage"; jobs=$2; shift 2 ;;
      -j*) jobs=${1#-j}; shift ;;
      --) shift; break ;;
      -*) fail "unknown option '$1'; $usage" ;;
      *) break ;;
    esac
  done
  if [ -n "$jobs" ] && ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]]; then
    fail "the job count '$jobs' is not a whole number above 0; $usage"
  fi
  jobs=${jobs:-$(nproc 2>/dev/null || echo 2)}
  # shellcheck disable=SC2034 # read by the script that sources this file
  arguments=("$@")
}
