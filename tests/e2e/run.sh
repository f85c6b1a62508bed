#!/usr/bin/env bash
# End-to-end tests of the real app under Xvfb through WebKitWebDriver.
# Usage: tests/e2e/run.sh <path-to-built-pelory> [artifacts-dir] [extra pytest arguments...]
# Exits non-zero when a test fails; screenshots go to artifacts-dir (default build/artifacts under the repository).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

if [ $# -lt 1 ]; then
  echo "usage: $0 <path-to-built-pelory> [artifacts-dir] [pytest args...]" >&2
  exit 2
fi
pelory=$(realpath -e "$1") || { echo "no such file: $1" >&2; exit 2; }
shift
artifacts="$repo/build/artifacts"
if [ $# -ge 1 ] && [ "${1#-}" = "$1" ]; then artifacts=$1; shift; fi
mkdir -p "$artifacts"
artifacts=$(realpath "$artifacts")

for tool in Xvfb WebKitWebDriver dbus-daemon; do
  command -v "$tool" >/dev/null || { echo "missing $tool (scripts/install-deps --test)" >&2; exit 2; }
done

export PYTHONDONTWRITEBYTECODE=1
cd "$here"
# Debian's selenium and pytest import only under the system interpreter. The outer limit is a last resort: every
# wait inside has its own deadline, and SIGTERM lets the fixtures stop what they started.
timeout --signal=TERM --kill-after=30 900 \
  /usr/bin/python3 -m pytest -p no:cacheprovider -q -rfE \
  --pelory="$pelory" --artifacts="$artifacts" "$@"
