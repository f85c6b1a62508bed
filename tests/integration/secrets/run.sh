#!/usr/bin/env bash
# Runs the credential-store suite on a private session bus, never on the user's own keyring.
#   run.sh MODE BINARY [gtest arguments]
#   keyring     a gnome-keyring with an unlocked login collection, in a temp HOME
#   no-service  a session bus on which nothing provides (or can start) a Secret Service
#   no-bus      no session bus at all
set -euo pipefail
mode=$1
bin=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)

if [ "$mode" = inside-keyring ]; then
  # On the private bus: start the keyring, wait until it owns its name (or the first client would start a
  # second, locked one), run the tests, stop it.
  printf '%s' 'pelory-test' | gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
  daemon=$!
  for _ in $(seq 200); do
    if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
         --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null | grep -q true; then
      break
    fi
    sleep 0.05
  done
  rc=0
  "$bin" --gtest_filter='-NoSecretService.*' "$@" || rc=$?
  kill "$daemon" 2>/dev/null || true
  wait "$daemon" 2>/dev/null || true
  exit $rc
fi

tmp=$(mktemp -d /tmp/pelory-secrets-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
mkdir -p -m 700 "$tmp/home" "$tmp/run" "$tmp/data" "$tmp/config" "$tmp/cache"
# Services the bus starts inherit the bus's environment, so this must be in place before dbus-run-session.
export HOME=$tmp/home XDG_RUNTIME_DIR=$tmp/run XDG_DATA_HOME=$tmp/data XDG_CONFIG_HOME=$tmp/config \
       XDG_CACHE_HOME=$tmp/cache PELORY_SECRETS_TEST_MODE=$mode
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

case "$mode" in
  keyring)
    dbus-run-session -- "$here/run.sh" inside-keyring "$bin" "$@"
    ;;
  no-service)
    # The standard session configuration would start gnome-keyring on demand; this one knows no services.
    cat > "$tmp/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$tmp/run</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
    dbus-run-session --config-file="$tmp/bus.conf" -- "$bin" --gtest_filter='NoSecretService.*:SecretGuard.*' "$@"
    ;;
  no-bus)
    DBUS_SESSION_BUS_ADDRESS="unix:path=$tmp/run/no-such-bus" "$bin" --gtest_filter='NoSecretService.*:SecretGuard.*' "$@"
    ;;
  *)
    echo "usage: run.sh keyring|no-service|no-bus BINARY [gtest arguments]" >&2
    exit 2
    ;;
esac
