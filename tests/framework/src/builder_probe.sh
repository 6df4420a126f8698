#!/bin/sh
# builder_probe.sh <probe> <mode>: one probe run under Xvfb with private folders.
set -eu
root="$(mktemp -d /tmp/framework-probe.XXXXXX)"
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/home" "$root/runtime"
chmod 700 "$root/runtime"
export HOME="$root/home" XDG_DATA_HOME="$root/home/data" XDG_RUNTIME_DIR="$root/runtime"
[ "$(id -u)" -eq 0 ] && export QTWEBENGINE_DISABLE_SANDBOX=1
unset DISPLAY
exec "$(dirname "$0")/../../../scripts/with-xvfb" "$1" "$2"
