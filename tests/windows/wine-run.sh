#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine, headless and quiet, in the given
# prefix, which is created on first use.
#
# The first program of a Wine session starts the prefix's background processes, and
# they inherit its output: a caller reading that output through a pipe (CTest, test
# discovery during the build) would wait seconds for them after every program. So
# the session is started here with its output detached, under a server that stays
# up for a minute after its last client (stop it sooner with `wineserver -k`). A
# lock keeps parallel callers from booting or starting it twice. Under heavy load
# Wine now and then fails to start a program at all ("Application could not be
# started"); such a launch is retried, never a program that ran and failed.
# Usage: wine-run.sh <prefix> <win32|win64> <program.exe> [arguments...]
set -euo pipefail
prefix=$1 arch=$2
shift 2
export WINEPREFIX=$prefix WINEARCH=$arch
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    wineboot -i </dev/null >/dev/null 2>&1 9>&-
  fi
  if wineserver -p60 </dev/null >/dev/null 2>&1 9>&-; then
    wine wineboot </dev/null >/dev/null 2>&1 9>&-
  fi
) 9>"$prefix.lock"
errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
for attempt in 1 2 3; do
  status=0
  wine "$@" 2>"$errors" || status=$?
  cat "$errors" >&2
  if [ "$status" -eq 0 ] || ! grep -q -e 'could not be started' -e 'ShellExecuteEx failed' "$errors"; then
    exit "$status"
  fi
  echo "wine-run.sh: launch $attempt of $1 failed, retrying" >&2
  sleep 1
done
exit "$status"
