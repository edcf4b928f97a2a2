#!/usr/bin/env bash
# Runs CI as a fresh machine would: a minimal Debian 12 made with debootstrap
# (nothing but the base system: no compiler, no git, no python3), a clone of
# this repository's HEAD (commit first: the clone has no uncommitted change)
# with ../shared beside it, and in there
# `CI=true bash .ci/run` with an environment of HOME, PATH and LANG only. A
# package the project needs but does not install fails here, where it would
# pass on a machine that happens to have it.
#
#   sudo scripts/clean-room.sh [--keep] [--readme] [--mirror URL]
#
# --readme: the README's test command (scripts/check.sh --install-deps)
# instead of all of CI, as a newcomer runs it: no Spike, linters or fuzzing.
# --mirror: the Debian archive to build the machine from and install from
# (default: this machine's own sources, else deb.debian.org).
# Needs root (chroot, mounts) and debootstrap (apt-get install debootstrap);
# takes the time of CI plus about a minute, and a few GB under $TMPDIR.
# The log is WORK/ci.log, each line with the time it came; WORK is removed
# at the end unless --keep is given.
set -euo pipefail
cd "$(dirname "$0")/.."
here=$PWD/scripts

keep=0
command='CI=true bash .ci/run'
mirror=
while [ $# -gt 0 ]; do
  case "$1" in
    --keep) keep=1 ;;
    --readme) command='scripts/check.sh --install-deps' ;;
    --mirror)
      shift
      mirror=${1:?--mirror needs a URL}
      ;;
    *)
      echo "usage: sudo scripts/clean-room.sh [--keep] [--readme] [--mirror URL]" >&2
      exit 2
      ;;
  esac
  shift
done
if [ "$(id -u)" != 0 ]; then
  echo "clean-room.sh: needs root (chroot and bind mounts): run it with sudo" >&2
  exit 1
fi
if ! command -v debootstrap >/dev/null; then
  echo "clean-room.sh: debootstrap not found; install it (apt-get install debootstrap)" >&2
  exit 1
fi
if [ ! -d ../shared ]; then
  echo "clean-room.sh: ../shared is missing; CI runs with it beside the clone" >&2
  exit 1
fi

work=$(mktemp -d)
root=$work/root
mounted=()
finish() {
  local status=$?
  if [ "$keep" = 1 ] || [ "$status" != 0 ]; then
    # Kept for a look: only the mounts go.
    for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
      umount "${mounted[i]}" || echo "clean-room.sh: could not unmount ${mounted[i]}; unmount it before removing $work" >&2
    done
    echo "clean-room.sh: the machine and its log are in $work" >&2
  else
    # Removed only once nothing is mounted in it: never through a mount.
    "$here/unmount-then-remove.sh" "$work" "${mounted[@]}" || true
  fi
}
trap finish EXIT

echo "==> clean-room: a minimal Debian 12 in $root" >&2
if ! debootstrap --variant=minbase bookworm "$root" "${mirror:-http://deb.debian.org/debian}" \
  >"$work/debootstrap.log" 2>&1; then
  echo "clean-room.sh: debootstrap failed; see $work/debootstrap.log" >&2
  exit 1
fi
if [ -z "$mirror" ] && [ -f /etc/apt/sources.list.d/debian.sources ]; then
  # The same archive as this machine's, updates and security included.
  cp /etc/apt/sources.list.d/debian.sources "$root/etc/apt/sources.list.d/"
  rm -f "$root/etc/apt/sources.list"
fi
[ -f /etc/resolv.conf ] && cp /etc/resolv.conf "$root/etc/resolv.conf"
mkdir -p "$root/work"
git clone -q . "$root/work/main"
cp -r ../shared "$root/work/shared"
for point in proc sys dev dev/pts; do
  mount --bind "/$point" "$root/$point"
  mounted+=("$root/$point")
done

cat >"$root/work/run.sh" <<EOF
#!/bin/bash
cd /work/main
start=\$SECONDS
$command 2>&1 | while IFS= read -r line; do printf '%(%H:%M:%S)T %s\\n' -1 "\$line"; done
status=\${PIPESTATUS[0]}
echo "clean-room: $command ended with status \$status after \$((SECONDS - start)) s"
exit "\$status"
EOF
chmod +x "$root/work/run.sh"
echo "==> clean-room: $command (log: $work/ci.log)" >&2
status=0
chroot "$root" env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 /work/run.sh >"$work/ci.log" 2>&1 || status=$?
grep -E '^[0-9:]+ ==> |^clean-room:' "$work/ci.log" >&2 || true
if [ "$status" != 0 ]; then
  echo "clean-room.sh: '$command' failed on the fresh machine (status $status); the end of its log:" >&2
  tail -n 40 "$work/ci.log" >&2
  exit 1
fi
echo "clean-room.sh: '$command' passed on a fresh Debian 12" >&2
