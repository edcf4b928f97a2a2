#!/usr/bin/env bash
# Fetches what the Linux guest tests boot (tests/linux-guest): Debian's own
# kernels for arm64, armhf (LPAE) and amd64, their qemu_fw_cfg modules, and
# busybox-static for each, from the system's Debian archive, into a cache:
#
#   scripts/fetch-linux-guests.sh [CACHE_DIR]
#
# CACHE_DIR defaults to $SIMINFO_LINUX_GUEST_CACHE, else
# ${XDG_CACHE_HOME:-~/.cache}/siminfo/linux-guests. Afterwards it holds, per
# Debian architecture, ARCH/vmlinuz, ARCH/busybox, ARCH/qemu_fw_cfg.ko
# (where the kernel has the driver as a module) and ARCH/packages (the
# versions fetched). Configure the build with the same directory
# (-DSIMINFO_LINUX_GUEST_CACHE=DIR, or the same environment variable) if it
# is not the default.
#
# It changes nothing on the system: apt runs with a state of its own in
# CACHE_DIR (its own package lists and an empty status), so no
# architecture is added. The kernel's package name moves with each security
# update (linux-image-6.1.0-NN-arm64), so it is looked up through the
# metapackage (linux-image-arm64) every time. Needs apt-get, apt-cache and
# dpkg-deb (Debian's apt and dpkg), and the archive the system's sources
# name.
set -euo pipefail

cache=${1:-${SIMINFO_LINUX_GUEST_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/siminfo/linux-guests}}

for tool in apt-get apt-cache dpkg-deb; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "fetch-linux-guests.sh: $tool not found: this script fetches Debian packages with apt (a Debian or Ubuntu system)" >&2
    exit 1
  fi
done

# Debian architecture and the metapackage of its kernel.
guests=(arm64:linux-image-arm64 armhf:linux-image-armmp-lpae amd64:linux-image-amd64)

mkdir -p "$cache"
for guest in "${guests[@]}"; do
  arch=${guest%%:*}
  meta=${guest#*:}
  state=$cache/apt-state/$arch
  out=$cache/$arch
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/debs" "$out"
  : >"$state/status"
  apt=(-o "APT::Architectures=$arch" -o "APT::Architecture=$arch"
    -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state/cache"
    -o "Dir::State::status=$state/status" -o Debug::NoLocking=1 -q)
  echo "==> $arch: package lists"
  if ! apt-get "${apt[@]}" update >"$state/update.log" 2>&1; then
    cat "$state/update.log" >&2
    echo "fetch-linux-guests.sh: apt-get update for $arch failed (above); check the network and the archive in /etc/apt/sources.list.d" >&2
    exit 1
  fi
  # The first kernel it depends on; sed reads to the end, so apt-cache is
  # never cut off by a closed pipe.
  kernel=$(apt-cache "${apt[@]}" depends "$meta:$arch" 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9][^ :]*\).*/\1/p')
  kernel=${kernel%%$'\n'*}
  if [ -z "$kernel" ]; then
    echo "fetch-linux-guests.sh: $meta:$arch names no kernel package in this archive" >&2
    exit 1
  fi
  echo "==> $arch: $kernel and busybox-static"
  rm -f "$state/debs"/*.deb
  (cd "$state/debs" && apt-get "${apt[@]}" download "$kernel:$arch" "busybox-static:$arch" >"$state/download.log" 2>&1) || {
    cat "$state/download.log" >&2
    echo "fetch-linux-guests.sh: downloading $kernel and busybox-static for $arch failed (above)" >&2
    exit 1
  }
  rm -rf "$state/root"
  for deb in "$state/debs"/*.deb; do
    dpkg-deb -x "$deb" "$state/root"
  done
  vmlinuz=$(find "$state/root/boot" -name 'vmlinuz-*' -print -quit)
  if [ -z "$vmlinuz" ]; then
    echo "fetch-linux-guests.sh: $kernel holds no /boot/vmlinuz-*" >&2
    exit 1
  fi
  cp "$vmlinuz" "$out/vmlinuz"
  cp "$state/root/bin/busybox" "$out/busybox"
  rm -f "$out/qemu_fw_cfg.ko"
  module=$(find "$state/root/lib/modules" -name 'qemu_fw_cfg.ko*' -print -quit)
  case "$module" in
    "") ;;
    *.xz) xz -dc "$module" >"$out/qemu_fw_cfg.ko" ;;
    *.zst) zstd -dcq "$module" >"$out/qemu_fw_cfg.ko" ;;
    *) cp "$module" "$out/qemu_fw_cfg.ko" ;;
  esac
  for deb in "$state/debs"/*.deb; do
    # shellcheck disable=SC2016 # dpkg-deb's own fields, not the shell's
    dpkg-deb -W --showformat='${Package} ${Version}\n' "$deb"
  done >"$out/packages"
  rm -rf "$state/root" "$state/debs"/*.deb
  echo "==> $arch: $(paste -sd ',' "$out/packages")$([ -f "$out/qemu_fw_cfg.ko" ] && echo ', with qemu_fw_cfg.ko')"
done
echo "fetch-linux-guests.sh: the Linux guests are in $cache"
