#!/usr/bin/env bash
# throwaway_root.sh BUILD UPDATES_BINARY: makes the Debian package of BUILD, checks it with
# lintian, and runs installed.test.mjs as root in a copy-on-write view of this machine: an
# overlay over / whose changes live in a memory file system of a private mount namespace, so
# the install, the update and the purge leave nothing on the machine. Exit 77 (skipped) when
# not root.
set -euo pipefail
build="$(cd "$1" && pwd)"
updates_binary="$2"
here="$(cd "$(dirname "$0")/../.." && pwd)"
if [ "$(id -u)" -ne 0 ]; then
  echo "the package test installs with apt-get and mounts an overlay: it needs root" >&2
  exit 77
fi
export LC_ALL=C

deb="$(WOBBIN_BUILD_DIR="$build" bash "$here/scripts/package" --no-build)"
mkdir -p "$build/artefacts"
lintian --tag-display-limit 0 "$deb" 2>&1 | tee "$build/artefacts/lintian.txt" | grep -v '^running with root privileges' || true
if grep -q '^E:' "$build/artefacts/lintian.txt"; then
  echo "lintian reports errors on $deb" >&2
  exit 1
fi

work="$(mktemp -d /tmp/wobbin-package-test.XXXXXX)"
trap 'rm -rf "$work"' EXIT
# The next release: the same files, a version one step on, signed for that version with the
# key the update-enabled build trusts.
version="$(dpkg-deb -f "$deb" Version)"
next="${version%.*}.$(( ${version##*.} + 1 ))"
dpkg-deb -R "$deb" "$work/next"
sed -i "s/^Version: .*/Version: $next/" "$work/next/DEBIAN/control"
newer="$work/wobbin_${next}_$(dpkg-deb -f "$deb" Architecture).deb"
dpkg-deb --root-owner-group -Zxz --build "$work/next" "$newer" >/dev/null
rm -rf "$work/next"
minisign -S -s "$here/tests/e2e/update_signing/test.key" -m "$newer" -x "$newer.minisig" -t "version $next" >/dev/null
cp "$deb" "$work/"
mkdir "$work/changes" "$work/root"

# In the new mount namespace: the overlay, the system's own file systems inside it, the sources
# and the build seen read-only at their own paths, then the test in a chroot.
unshare --mount --propagation private bash -euo pipefail -c '
  work=$1 here=$2 build=$3
  mount -t tmpfs -o size=4g wobbin-changes "$work/changes"
  mkdir -p "$work/changes/upper" "$work/changes/work" "$work/root"
  mount -t overlay wobbin-root -o "lowerdir=/,upperdir=$work/changes/upper,workdir=$work/changes/work" "$work/root"
  for d in /proc /sys /dev; do mount --rbind "$d" "$work/root$d"; done
  mount -t tmpfs tmpfs "$work/root/tmp"
  mkdir -p "$work/root/tmp/release"
  mount --bind "$work" "$work/root/tmp/release"
  for d in "$here" "$build"; do
    mkdir -p "$work/root$d"
    mount --bind "$d" "$work/root$d"
    mount -o remount,bind,ro "$work/root$d"
  done
  exec chroot "$work/root" env -C "$here" TMPDIR=/tmp "${@:4}"
' -- "$work" "$here" "$build" \
  env WOBBIN_DEB="/tmp/release/$(basename "$deb")" WOBBIN_DEB_NEWER="/tmp/release/$(basename "$newer")" \
  WOBBIN_UPDATES_BINARY="$updates_binary" \
  node --experimental-websocket --test --test-concurrency=1 "$here/tests/package/installed.test.mjs"

# Nothing of it reached the machine.
if dpkg-query -W -f='${Status}' wobbin 2>/dev/null | grep -q installed; then
  echo "the package is installed on the machine itself" >&2
  exit 1
fi
