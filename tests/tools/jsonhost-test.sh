#!/usr/bin/env bash
# The host tool's --utf8 conversion: a UTF-8 document that starts with a byte-order
# mark fills the same slots as the same document without it.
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
echo "jsonhost: all cases passed"
