#!/usr/bin/env bash
# Checks the plug-in DLL's export and import tables as objdump -p prints them: the
# module name is Json.dll, there are exactly five exports, all by plain undecorated
# name with their fixed ordinals, and the DLL imports nothing but system DLLs (so it
# carries its C++ runtime inside).
# Usage: check-exports.sh <objdump> <Json.dll> [file format, e.g. pei-i386]
set -euo pipefail
objdump=$1 dll=$2 format=${3:-}
table=$("$objdump" -p "$dll")
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

if [ -n "$format" ]; then
  grep -q "file format $format\$" <<<"$table" || fail "$dll is not of file format $format"
fi

module=$(awk '/^Name[ \t]/ { print $3; exit }' <<<"$table")
[ "$module" = "Json.dll" ] || fail "module name is '$module', expected Json.dll"

base=$(awk '/^Ordinal Base/ { print $3; exit }' <<<"$table")
addresses=$(awk '/^Export Address Table -- Ordinal Base/ { on = 1; next } on && /^$/ { exit } on && /\+base\[/ { n++ } END { print n + 0 }' <<<"$table")
[ "$addresses" = 5 ] || fail "$addresses entries in the export address table, expected 5"

# "[   0] GetIcon" in the name table is ordinal base + 0.
names=$(awk -v base="${base:-0}" '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && /^$/ { exit }
  on { gsub(/[\[\]]/, " "); print $2, $1 + base }' <<<"$table" | sort)
expected=$(printf '%s\n' "GetData 2" "GetIcon 1" "GetText 3" "GetWind 4" "JsonIn 5" | sort)
if [ "$names" != "$expected" ]; then
  fail "exports differ from the five expected names and ordinals"
  diff <(echo "$expected") <(echo "$names") >&2 || true
fi

allowed=" kernel32.dll msvcrt.dll ws2_32.dll user32.dll advapi32.dll ntdll.dll "
while read -r import; do
  [ -n "$import" ] || continue
  lower=$(tr '[:upper:]' '[:lower:]' <<<"$import")
  [[ $allowed == *" $lower "* ]] || fail "imports $import, which is not a system DLL"
done < <(awk '/DLL Name:/ { print $3 }' <<<"$table")

[ "$failures" = 0 ] && echo "exports and imports of $dll are as expected"
exit $((failures != 0))
