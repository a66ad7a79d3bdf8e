#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Zandrel developers
# SPDX-License-Identifier: GPL-3.0-or-later
#
# Tries the tree as a new user on a pristine Debian 12 would: makes a minimal
# bookworm with debootstrap, puts the tree in as a release tarball holds it
# (no .git, no build tree), and runs the README's test command there with
# CI=true. Exits with that command's status.
#   sudo tools/fresh-machine.sh [DIR]
# Needs root (debootstrap, mount, chroot); installs debootstrap if missing.
# DIR (default /var/tmp/zandrel-fresh-machine) is made anew; one left by an
# earlier run is removed first, any other non-empty folder is refused.
# The Debian mirror is the host's apt's; ZANDREL_DEBIAN_MIRROR and
# ZANDREL_DEBIAN_SECURITY override it and its security suite's.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/.." && pwd)
root=${1:-/var/tmp/zandrel-fresh-machine}
marker=.zandrel-fresh-machine
suite=bookworm

if [ "$(id -u)" -ne 0 ]; then
  echo "usage: sudo $0 [DIR]  (debootstrap, mount and chroot need root)" >&2
  exit 2
fi

# host_uri SUITE: the first URI the host's apt takes SUITE from, read from
# its deb822 .sources files and its classic one-line lists.
host_uri() {
  local file
  for file in /etc/apt/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    awk -v suite="$1" '
    function flush() {
      if (types ~ /(^| )deb( |$)/ && tolower(enabled) != "no" && (" " suites " ") ~ (" " suite " ")) {
        split(uris, uri, " ")
        print uri[1]
      }
      types = suites = uris = enabled = ""
    }
    /^#/ { next }
    /^[ \t]*$/ { flush(); next }
    /^Types:/ { sub(/^Types:[ \t]*/, ""); types = $0 }
    /^URIs:/ { sub(/^URIs:[ \t]*/, ""); uris = $0 }
    /^Suites:/ { sub(/^Suites:[ \t]*/, ""); suites = $0 }
    /^Enabled:/ { sub(/^Enabled:[ \t]*/, ""); enabled = $0 }
    END { flush() }' "$file"
  done
  { cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2> /dev/null || true; } |
    awk -v suite="$1" '$1 == "deb" { sub(/\[[^]]*\][ \t]*/, ""); if ($3 == suite) print $2 }'
}
mirror=${ZANDREL_DEBIAN_MIRROR:-$(host_uri $suite | sed -n 1p)}
security=${ZANDREL_DEBIAN_SECURITY:-$(host_uri $suite-security | sed -n 1p)}
if [ -z "$mirror" ]; then
  echo "the host's apt names no mirror for $suite: set ZANDREL_DEBIAN_MIRROR" >&2
  exit 2
fi

mounted=()
# Ends what the run left going in the machine (servers of a test), then
# unmounts what was mounted, last first.
unmount_all() {
  local i process
  for process in /proc/[0-9]*; do
    if [ "$(readlink "$process/root" 2> /dev/null)" = "$root" ]; then
      kill -9 "${process#/proc/}" 2> /dev/null || true
      sleep 0.2
    fi
  done
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" || umount --lazy "${mounted[i]}" || true
  done
  mounted=()
}
trap unmount_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP
mount_in() { # mount_in TARGET MOUNT-ARGUMENTS...
  local target=$root$1
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}

if [ -e "$root" ]; then
  if [ -f "$root/$marker" ] && ! grep -q " $root[/ ]" /proc/mounts; then
    rm -rf --one-file-system "$root"
  elif [ -n "$(ls -A "$root")" ]; then
    echo "$root is not empty, and not an earlier run's machine with nothing mounted in it: give another DIR" >&2
    exit 2
  fi
fi
mkdir -p "$root"
touch "$root/$marker"

started=$SECONDS
stage_name=
stage_started=$SECONDS
took=()
# stage NAME: ends the stage going on, if any, and starts NAME.
stage() {
  [ -n "$stage_name" ] && took+=("$(printf '%6d s  %s' $((SECONDS - stage_started)) "$stage_name")")
  stage_name=$1
  stage_started=$SECONDS
  [ -n "$stage_name" ] && echo "== $stage_name"
  return 0
}

stage "debootstrap $suite from $mirror into $root"
command -v debootstrap > /dev/null || { apt-get update -q && apt-get install -y -q debootstrap; }
debootstrap --variant=minbase $suite "$root" "$mirror"

# What a Debian installer leaves that debootstrap does not: the updates and
# security suites, and the loopback names.
{
  echo "deb $mirror $suite main"
  echo "deb $mirror $suite-updates main"
  [ -n "$security" ] && echo "deb $security $suite-security main"
} > "$root/etc/apt/sources.list"
printf '127.0.0.1\tlocalhost\n::1\t\tlocalhost ip6-localhost ip6-loopback\n' > "$root/etc/hosts"
cp /etc/resolv.conf "$root/etc/resolv.conf"

stage "the tree, as a release tarball holds it, into /root/zandrel"
tree=$root/root/zandrel
python3 "$source_dir/tools/tree_files.py" "$source_dir" "$tree"

# Its kernel file systems, devices, shared memory and runtime folder: its
# own pseudo-terminals and /dev/shm, not the host's. Its root stays what a
# plain chroot's is, no mount point, so that no test here can have a mount
# namespace with private propagation, as in a container without privilege.
mount_in /proc -t proc proc
mount_in /sys -t sysfs sysfs
mount_in /dev --bind /dev
mount --make-private "$root/dev"
mount_in /dev/pts -t devpts devpts -o newinstance,ptmxmode=0666,mode=620,gid=5
mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx"
mounted+=("$root/dev/ptmx")
mount_in /dev/shm -t tmpfs shm -o mode=1777,nosuid,nodev
mount_in /run -t tmpfs run -o mode=755,nosuid,nodev
mkdir -m 1777 "$root/run/lock"

stage "CI=true ./build.sh test in the new machine"
status=0
# In the background, so that a signal to this script ends it at once, and
# with it (through the exit trap) everything in the machine.
chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  LANG=C.UTF-8 TERM="${TERM:-dumb}" CI=true \
  /bin/bash -c 'cd /root/zandrel && ./build.sh test' &
wait $! || status=$?
stage ""
printf '%s\n' "${took[@]}"
echo "fresh machine: $((SECONDS - started)) s in all, ./build.sh test exited with status $status"
echo "the machine stays in $root"
exit $status
