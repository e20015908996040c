#!/usr/bin/env bash
# Installs the Debian 12 packages named as arguments where they are missing; every
# build script calls it first. A package that is installed, or unpacked by an
# installation that stopped half-way, counts as present and is not installed again
# (an installation that has to run anyway first lets dpkg finish configuring such
# packages). NAME:ARCH of a foreign architecture enables that architecture first.
# Not as root, apt and dpkg run through sudo; without sudo the script names the
# packages and stops. While another process holds the apt or dpkg lock it waits,
# with a message, for at most APT_LOCK_WAIT seconds (default 600) in all.
# Usage: tools/setup.sh PACKAGE...
set -euo pipefail
lock_wait=${APT_LOCK_WAIT:-600}

# True when dpkg knows the package as installed or at least unpacked.
present() {
  dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null |
    grep -qE ' (installed|unpacked|half-configured|triggers-awaited|triggers-pending)$'
}

need=()
for pkg in "$@"; do
  present "$pkg" || need+=("$pkg")
done
[ ${#need[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "setup: missing packages: ${need[*]}" >&2
    echo "setup: installing them needs root and sudo is not installed; as root run: apt-get install ${need[*]}" >&2
    exit 1
  fi
  as_root=(sudo)
fi

# Runs an apt or dpkg command as root. While it fails because another process holds
# their lock, it is tried again every second until lock_wait seconds have passed.
run_locked() {
  local log start=$SECONDS announced=""
  log=$(mktemp)
  while ! "${as_root[@]}" "$@" 2>"$log"; do
    if ! grep -qiE 'could not get lock|unable to (acquire|lock)|locked by another process' "$log"; then
      cat "$log" >&2; rm -f "$log"; return 1
    fi
    if [ $(( SECONDS - start )) -ge "$lock_wait" ]; then
      cat "$log" >&2; rm -f "$log"
      echo "setup: the apt lock was still held after ${lock_wait} s; run again once the other installation has finished" >&2
      return 1
    fi
    if [ -z "$announced" ]; then
      echo "setup: another process holds the apt lock; waiting for it (at most ${lock_wait} s)" >&2
      announced=1
    fi
    sleep 1
  done
  cat "$log" >&2; rm -f "$log"
}

for pkg in "${need[@]}"; do
  arch=${pkg##*:}
  [ "$arch" = "$pkg" ] && continue
  if [ "$arch" != "$(dpkg --print-architecture)" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    run_locked dpkg --add-architecture "$arch"
  fi
done
if [ -n "$(dpkg --audit 2>/dev/null)" ]; then
  echo "setup: letting dpkg finish the packages an interrupted installation left" >&2
  run_locked dpkg --configure -a
fi
run_locked apt-get update -qq
run_locked env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
