#!/usr/bin/env bash
# The host tool's --utf8 conversion: a UTF-8 document that starts with a byte-order
# mark fills the same slots as the same document without it. Inputs it cannot use get
# a one-line reason, and a run that fills no slot says so and exits 1.
# Usage: jsonhost-test.sh PATH-TO-JSONHOST PATH-TO-PLUGIN SAMPLE-DOCUMENT
set -uo pipefail
host=$1 plugin=$2 sample=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
slots() { "$host" --plugin "$plugin" --locale C.UTF-8 --utf8 "$1" | sed -n '/^slot/,$p'; }
printf '\xEF\xBB\xBF' | cat - "$sample" > "$work/bom.json"
slots "$sample" > "$work/plain.out" && slots "$work/bom.json" > "$work/bom.out" || exit 1
if ! grep -q '^GetWind  *[^ ]' "$work/plain.out" || ! diff -u "$work/plain.out" "$work/bom.out"; then
  echo "FAIL: jsonhost --utf8 with a leading byte-order mark"
  exit 1
fi
failures=0
# expect STATUS PATTERN ARGS...: the status, and a standard error matching PATTERN.
expect() {
  local status=$1 pattern=$2
  shift 2
  "$host" --plugin "$plugin" --locale C.UTF-8 "$@" >/dev/null 2>"$work/stderr" <"$work/other.json"
  local code=$?
  if [ "$code" != "$status" ] || [ "$(wc -l <"$work/stderr")" != 1 ] || ! grep -q -- "$pattern" "$work/stderr"; then
    echo "FAIL: jsonhost $*: status $code (want $status), stderr '$(cat "$work/stderr")' (want one line /$pattern/)"
    failures=$((failures + 1))
  fi
}
printf '{"a":1}' > "$work/other.json"
expect 2 "$work: is a directory" "$work"
expect 2 "$work/none.json: No such file" "$work/none.json"
expect 1 'the plug-in wrote no slot' -
[ "$failures" -eq 0 ] || exit 1
echo "jsonhost: all cases passed"
