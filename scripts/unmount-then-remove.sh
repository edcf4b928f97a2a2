#!/usr/bin/env bash
# Unmounts the mount points below a scratch folder, newest first, then
# removes the folder, never reaching through a mount into what it shows:
#
#   scripts/unmount-then-remove.sh DIR [MOUNT_POINT...]
#
# A mount point that does not unmount (busy, say) keeps DIR whole, with a
# message naming it and how to finish by hand, and the exit status is 1:
# removing DIR then would delete the files of whatever is mounted there
# (for a chroot, the host's own /dev, /proc or /sys). Mounts below DIR that
# are not named are found in /proc/self/mounts and keep DIR too. The
# removal itself stays on DIR's file system (rm --one-file-system).
set -euo pipefail

if [ $# -lt 1 ] || [ -z "$1" ]; then
  echo "usage: scripts/unmount-then-remove.sh DIR [MOUNT_POINT...]" >&2
  exit 2
fi
dir=$1
shift
points=("$@")

kept=0
for ((i = ${#points[@]} - 1; i >= 0; i--)); do
  if ! umount "${points[i]}"; then
    echo "unmount-then-remove.sh: could not unmount ${points[i]}" >&2
    kept=1
  fi
done
# Anything still mounted at or below DIR, however it came there.
real=$(realpath -m -- "$dir")
still=$(awk -v dir="$real" '$2 == dir || index($2, dir "/") == 1 { print $2 }' /proc/self/mounts)
if [ -n "$still" ]; then
  kept=1
fi
if [ "$kept" -eq 1 ]; then
  echo "unmount-then-remove.sh: kept $dir, since something is still mounted in it (${still//$'\n'/, }): removing it would delete the mounted files; unmount them (umount, once nothing uses them) and remove $dir with rm -rf --one-file-system" >&2
  exit 1
fi
rm -rf --one-file-system -- "$dir"
