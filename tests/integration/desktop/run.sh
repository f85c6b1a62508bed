#!/usr/bin/env bash
# Runs the desktop suite on a private session bus, in a temp HOME, never on the user's own bus.
#   run.sh BINARY [gtest arguments]
set -euo pipefail
bin=$1
shift
tmp=$(mktemp -d /tmp/pelory-desktop-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
mkdir -p -m 700 "$tmp/home" "$tmp/run" "$tmp/data" "$tmp/config" "$tmp/cache"
export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config \
       XDG_CACHE_HOME=$tmp/cache
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
exec dbus-run-session -- "$bin" "$@"
