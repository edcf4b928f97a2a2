#!/usr/bin/env bash
# scripts/wine-run.pl, the wrapper the Windows builds' tests run under Wine
# with, driven with a stand-in for Wine: a run that Wine did not carry to
# its end (its process died of a signal, or it failed before the program
# wrote anything) is retried once, and nothing else is; the program's exit
# status, its arguments and its output pass through unchanged.
#
#   wine_run_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
wrapper=$1/scripts/wine-run.pl
work_dir=$2
rm -rf "$work_dir"
mkdir -p "$work_dir"

# The stand-in counts its runs in $WORK_DIR/runs and does what its first
# argument says; "-once" forms do it on the first run only and then print
# their arguments and succeed.
#
# Like Wine, it makes its prefix (WINEPREFIX, when set) on a run of "cmd":
# slowly, and noting each time in $WORK_DIR/prepared; and a program it runs
# before the prefix is made fails as Wine's racing first runs do.
fake=$work_dir/fake-wine
cat >"$fake" <<'FAKE'
#!/bin/sh
if [ -n "${WINEPREFIX:-}" ]; then
  if [ "$1" = cmd ]; then
    case $WINEPREFIX in *broken*) exit 3 ;; esac
    echo made >>"$WORK_DIR/prepared"
    sleep 1
    mkdir -p "$WINEPREFIX" && : >"$WINEPREFIX/.update-timestamp"
    exit 0
  fi
  if [ ! -e "$WINEPREFIX/.update-timestamp" ]; then
    echo "0024:err:environ:run before the prefix was made" >&2
    exit 53
  fi
fi
runs=$(cat "$WORK_DIR/runs" 2>/dev/null || echo 0)
runs=$((runs + 1))
echo "$runs" >"$WORK_DIR/runs"
case $1 in
  *-once) if [ "$runs" -gt 1 ]; then printf '%s\n' "$@"; exit 0; fi ;;
esac
case $1 in
  exit) printf '%s\n' "$@"; exit "$2" ;;
  die | die-once) kill -s "$2" $$ ;;
  silent | silent-once) exit "$2" ;;
  wine-error-once) echo "0024:err:module:import_dll Library missing.dll not found" >&2; exit 53 ;;
  interleave) echo out-1; echo err-1 >&2; echo out-2; exit 0 ;;
  # As a Wine server or service that this run started: a process that
  # outlives the run and holds its stdout and stderr open.
  hold) sleep 60 & echo $! >"$WORK_DIR/holder"; printf '%s\n' "$@"; exit 0 ;;
esac
exit 99
FAKE
chmod +x "$fake"
export WORK_DIR=$work_dir

failures=()
# expect NAME STATUS RUNS STDOUT STDERR -- ARG...: run the wrapper with
# ARG... and check its exit status, how often the stand-in ran, its stdout
# (exactly) and its stderr (a grep -E pattern, or "" for none).
expect() {
  local name=$1 want_status=$2 want_runs=$3 want_out=$4 want_err=$5
  shift 6
  rm -f "$work_dir/runs"
  local status=0
  perl "$wrapper" "$fake" "$@" >"$work_dir/out" 2>"$work_dir/err" || status=$?
  local runs
  runs=$(cat "$work_dir/runs")
  [ "$status" -eq "$want_status" ] || failures+=("$name: exit status $status, expected $want_status")
  [ "$runs" -eq "$want_runs" ] || failures+=("$name: Wine ran $runs times, expected $want_runs")
  [ "$(cat "$work_dir/out")" = "$want_out" ] || failures+=("$name: stdout was: $(cat "$work_dir/out")")
  if [ -z "$want_err" ]; then
    [ ! -s "$work_dir/err" ] || failures+=("$name: stderr was: $(cat "$work_dir/err")")
  else
    grep -Eq "$want_err" "$work_dir/err" || failures+=("$name: stderr was: $(cat "$work_dir/err")")
  fi
}
nl=$'\n'

# Outcomes of the program: passed on, run once.
expect success 0 1 "exit${nl}0${nl}two  blanks${nl}*" "" -- exit 0 "two  blanks" '*'
expect program-failure 1 1 "exit${nl}1" "" -- exit 1
# 0xC0000094 (integer division by zero) ends in 0x94: the byte a shell
# would take for a death by signal 20.
expect program-exception 148 1 "exit${nl}148" "" -- exit 148

# Wine's failures: retried once.
expect wine-dies-once 0 2 "die-once${nl}SEGV" \
  "^wine-run: Wine itself died of signal 11 running die-once; running it once more$" -- die-once SEGV
expect wine-dies-twice 134 2 "" "died of signal 6 again running die$" -- die ABRT
expect silent-failure-once 0 2 "silent-once${nl}5" \
  "^wine-run: Wine ended with status 5 and the program wrote nothing running silent-once; running it once more$" \
  -- silent-once 5
expect wine-error-once 0 2 "wine-error-once" "wrote nothing running wine-error-once; running it once more$" \
  -- wine-error-once
grep -q "^0024:err:module:import_dll Library missing.dll not found$" "$work_dir/err" ||
  failures+=("wine-error-once: Wine's own line did not reach stderr: $(cat "$work_dir/err")")
expect silent-failure-twice 53 2 "" "status 53 and the program wrote nothing again running silent$" -- silent 53

# A process that the run started and that outlives it is not waited for.
rm -f "$work_dir/runs"
status=0
timeout 20 perl "$wrapper" "$fake" hold >"$work_dir/out" 2>"$work_dir/err" || status=$?
kill "$(cat "$work_dir/holder")" 2>/dev/null || true
[ "$status" -eq 0 ] && [ "$(cat "$work_dir/out")" = "hold" ] ||
  failures+=("held output: exit status $status (124: still waiting after 20 s), stdout: $(cat "$work_dir/out")")

# One file for stdout and stderr: one stream, in the program's order.
rm -f "$work_dir/runs"
perl "$wrapper" "$fake" interleave >"$work_dir/both" 2>&1
[ "$(cat "$work_dir/both")" = "out-1${nl}err-1${nl}out-2" ] ||
  failures+=("merged streams: output was: $(cat "$work_dir/both")")

# First runs in a prefix that is not there yet, four at once: the prefix is
# made once, before any of them runs its program.
export WINEPREFIX=$work_dir/prefix
rm -f "$work_dir/prepared"
pids=()
for i in 1 2 3 4; do
  perl "$wrapper" "$fake" exit 0 >"$work_dir/first-$i" 2>&1 &
  pids+=($!)
done
for i in 1 2 3 4; do
  status=0
  wait "${pids[$((i - 1))]}" || status=$?
  [ "$status" -eq 0 ] || failures+=("first run $i in a new prefix: exit status $status: $(cat "$work_dir/first-$i")")
done
made=$( { wc -l <"$work_dir/prepared"; } 2>/dev/null || echo 0)
[ "$made" -eq 1 ] || failures+=("four first runs made the prefix $made times, expected once")
# A made prefix is not made again.
perl "$wrapper" "$fake" exit 0 >/dev/null 2>&1 || true
made=$( { wc -l <"$work_dir/prepared"; } 2>/dev/null || echo 0)
[ "$made" -eq 1 ] || failures+=("a run in a made prefix made it again")
# A prefix that Wine cannot make fails the run, saying so.
export WINEPREFIX=$work_dir/broken-prefix
status=0
perl "$wrapper" "$fake" exit 0 >"$work_dir/out" 2>"$work_dir/err" || status=$?
[ "$status" -eq 1 ] && grep -q "^wine-run: Wine ($fake) did not make its prefix $WINEPREFIX (wait status 768); remove that folder and run again$" "$work_dir/err" ||
  failures+=("unmakeable prefix: exit status $status, stderr: $(cat "$work_dir/err")")
unset WINEPREFIX

if [ "${#failures[@]}" -gt 0 ]; then
  printf 'FAIL %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "wine-run.pl: all cases passed"
