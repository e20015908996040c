#!/usr/bin/env bash
# Runs a cross-built Windows program under Wine, headless and quiet, in the given
# prefix. The prefix is created on first use; a lock keeps parallel callers (CTest,
# test discovery during the build) from booting it twice.
# Usage: wine-run.sh <prefix> <win32|win64> <program.exe> [arguments...]
set -euo pipefail
prefix=$1 arch=$2
shift 2
export WINEPREFIX=$prefix WINEARCH=$arch
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$prefix/system.reg" ]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [ ! -f "$prefix/system.reg" ]; then
      wineboot -i >/dev/null 2>&1
      wineserver -w
    fi
  ) 9>"$prefix.lock"
fi
exec wine "$@"
