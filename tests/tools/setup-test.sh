#!/usr/bin/env bash
# tools/setup.sh against stand-ins for dpkg, dpkg-query, apt-get, id and sudo that
# log their calls, so no real package is touched: which packages count as present,
# waiting for a held lock, sudo for a non-root user, foreign architectures.
# Usage: setup-test.sh PATH-TO-SETUP.SH
set -uo pipefail
setup=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
bin="$work/bin"
mkdir -p "$bin"
# Only these real programs are reachable, so a real sudo or apt never is.
for tool in grep cat cut rm mktemp sleep env; do ln -s "$(command -v "$tool")" "$bin/$tool"; done

# The package database: one "NAME STATUS-WORD" a line; absent names are unknown.
cat >"$bin/dpkg-query" <<'EOF'
#!/bin/bash
status=$(grep "^$3 " "$STUB/status" | cut -d' ' -f2) || exit 1
echo "install ok $status"
EOF
cat >"$bin/dpkg" <<'EOF'
#!/bin/bash
case $1 in
  --print-architecture) echo amd64 ;;
  --print-foreign-architectures) ;;
  --audit) grep -E ' (unpacked|half-)' "$STUB/status" || true ;;
  *) echo "dpkg $*" >>"$STUB/log" ;;
esac
EOF
# Fails with apt's lock message as long as the count in $STUB/locked is above zero.
cat >"$bin/apt-get" <<'EOF'
#!/bin/bash
left=$(cat "$STUB/locked")
if [ "$left" -gt 0 ]; then
  echo $((left - 1)) >"$STUB/locked"
  echo "E: Could not get lock /var/lib/dpkg/lock-frontend. It is held by process 1 (apt-get)" >&2
  exit 100
fi
echo "apt-get $*" >>"$STUB/log"
EOF
cat >"$bin/id" <<'EOF'
#!/bin/bash
cat "$STUB/uid"
EOF
cat >"$bin/sudo" <<'EOF'
#!/bin/bash
echo "sudo" >>"$STUB/log"
exec "$@"
EOF
chmod +x "$bin"/*

# check NAME EXPECTED-STATUS EXPECTED-CALLS EXPECTED-STDERR SETUP-ARGS...: EXPECTED-STDERR
# is a pattern the messages must match, or empty when there must be none.
# Runs setup.sh with the database in $work/status, the lock count in $LOCKED, the
# user id in $USER_ID and sudo present unless NO_SUDO is set.
check() {
  local name=$1 status=$2 log=$3 words=$4
  shift 4
  local stub="$work/$name"
  mkdir -p "$stub"
  cp "$work/status" "$stub/status"
  echo "${LOCKED:-0}" >"$stub/locked"
  echo "${USER_ID:-0}" >"$stub/uid"
  : >"$stub/log"
  local path="$bin"
  if [ -n "${NO_SUDO:-}" ]; then
    path="$stub/bin"
    mkdir -p "$path" && cp -P "$bin"/* "$path" && rm "$path/sudo"
  fi
  STUB="$stub" PATH="$path" APT_LOCK_WAIT="${WAIT:-600}" "$(command -v bash)" "$setup" "$@" 2>"$stub/stderr"
  local code=$?
  local actual
  actual=$(tr '\n' ';' <"$stub/log")
  if [ "$code" != "$status" ] || [ "$actual" != "$log" ] ||
      { [ -z "$words" ] && [ -s "$stub/stderr" ]; } || { [ -n "$words" ] && ! grep -qE "$words" "$stub/stderr"; }; then
    echo "FAIL: $name: status $code (want $status), calls '$actual' (want '$log')"
    echo "  stderr (want /$words/): $(cat "$stub/stderr")"
    failures=$((failures + 1))
  fi
}

printf '%s\n' 'done installed' 'cut unpacked' 'midway half-configured' 'broken half-installed' \
  'gone config-files' >"$work/status"
update='apt-get update -qq'
install='apt-get install -y -qq'

check present 0 '' '' done cut midway
check missing 0 "dpkg --configure -a;$update;$install broken gone fresh;" 'interrupted' \
  done cut broken gone fresh
check foreign 0 "dpkg --add-architecture i386;dpkg --configure -a;$update;$install wine32:i386;" 'interrupted' \
  done wine32:i386
LOCKED=2 check lock-freed 0 "dpkg --configure -a;$update;$install fresh;" 'waiting' fresh
LOCKED=99 WAIT=1 check lock-held 1 "dpkg --configure -a;" 'still held after 1 s' fresh
USER_ID=1000 check sudo 0 "sudo;dpkg --configure -a;sudo;$update;sudo;$install fresh;" 'interrupted' fresh
USER_ID=1000 NO_SUDO=1 check no-sudo 1 '' 'sudo is not installed; as root run: apt-get install fresh' fresh
USER_ID=1000 NO_SUDO=1 check no-sudo-needed 0 '' '' done

[ "$failures" -eq 0 ] && echo "setup: all cases passed"
exit $((failures > 0))
