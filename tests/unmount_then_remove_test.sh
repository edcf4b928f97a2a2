#!/usr/bin/env bash
# scripts/unmount-then-remove.sh never deletes through a mount: with a bind
# mount below the folder held busy by a process, the folder is kept, with a
# message, and the mounted folder's files are untouched; once the mount can
# go, the folder is removed and the mounted folder is still whole. Needs
# root (mount --bind); skipped (77) without it.
#
#   unmount_then_remove_test.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source_dir=$1
work_dir=$2

if [ "$(id -u)" -ne 0 ]; then
  echo "unmount_then_remove: skipped: bind mounts need root"
  exit 77
fi
rm -rf --one-file-system "$work_dir"
mkdir -p "$work_dir/outside" "$work_dir/scratch/root/dev"
echo precious >"$work_dir/outside/file"
if ! mount --bind "$work_dir/outside" "$work_dir/scratch/root/dev" 2>"$work_dir/mount.err"; then
  echo "unmount_then_remove: skipped: this system refuses bind mounts: $(cat "$work_dir/mount.err")"
  exit 77
fi
holder=
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null
  umount "$work_dir/scratch/root/dev" 2>/dev/null || true
}
trap cleanup EXIT
failures=()
fail() { failures+=("$1"); }

# Busy: a process has its working folder inside the mount; it says so
# through a FIFO once it has.
mkfifo "$work_dir/ready"
(cd "$work_dir/scratch/root/dev" && echo in >"$work_dir/ready" && exec sleep 60) &
holder=$!
read -r _ <"$work_dir/ready"
status=0
"$source_dir/scripts/unmount-then-remove.sh" "$work_dir/scratch" "$work_dir/scratch/root/dev" \
  2>"$work_dir/err" || status=$?
[ "$status" -eq 1 ] || fail "a busy mount: exit status $status, expected 1"
[ -f "$work_dir/outside/file" ] || fail "a busy mount: the mounted folder's file was deleted"
[ -d "$work_dir/scratch" ] || fail "a busy mount: the folder was removed"
grep -q "kept $work_dir/scratch, since something is still mounted in it" "$work_dir/err" ||
  fail "a busy mount: no message says the folder was kept: $(cat "$work_dir/err")"

# Free: unmounted, then removed; what was mounted is still there.
kill "$holder"
wait "$holder" 2>/dev/null || true
holder=
status=0
"$source_dir/scripts/unmount-then-remove.sh" "$work_dir/scratch" "$work_dir/scratch/root/dev" \
  2>"$work_dir/err" || status=$?
[ "$status" -eq 0 ] || fail "a free mount: exit status $status: $(cat "$work_dir/err")"
[ ! -e "$work_dir/scratch" ] || fail "a free mount: the folder was not removed"
[ "$(cat "$work_dir/outside/file")" = precious ] || fail "a free mount: the mounted file changed"

if [ ${#failures[@]} -gt 0 ]; then
  printf 'unmount_then_remove: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "unmount_then_remove: passed"
