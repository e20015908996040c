#!/usr/bin/env bash
# The trellis command-line tool, one row per behaviour: arguments and standard input
# against exit status (0 success, 1 negative answer, 2 usage, input or output error),
# standard output and a pattern that standard error must match.
# Usage: cli-test.sh PATH-TO-TRELLIS
set -uo pipefail
cli=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
printf '{"a":[1,2,{"b":"x"}], c: hello}' > "$work/doc.json"
printf '{"a":"\xff"}' > "$work/bad-utf8.json"
printf '\xEF\xBB\xBF{"a":1}' > "$work/bom.json"
printf '\xEF\xBB\xBF{"a":"\xff"}' > "$work/bom-bad-utf8.json"
printf '{"type":"map","mapping":{"a":{"type":"seq"},"c":{"type":"str","length":{"max":3}}}}' > "$work/schema.json"
printf '{"type":"map","mapping":{"a":{"type":"seq"},"c":{"type":"str"}}}' > "$work/loose.json"
# A two-byte character across the reader's 64 KiB chunks, and a bad byte past them.
{ printf '"'; head -c 65534 /dev/zero | tr '\0' a; printf '\xC3\xA9"'; } > "$work/long.json"
{ cat "$work/long.json"; printf '\xff'; } > "$work/long-bad.json"
doc=$work/doc.json

# t STATUS STDIN STDOUT STDERR-PATTERN ARGS...: runs the tool with STDIN (printf %b
# escapes) and compares. An empty pattern means standard error must be empty.
t() {
  local status=$1 input=$2 output=$3 pattern=$4
  shift 4
  local actual code
  actual=$(printf '%b' "$input" | "$cli" "$@" 2>"$work/stderr")
  code=$?
  local message
  message=$(cat "$work/stderr")
  if [ "$code" != "$status" ] || [ "$actual" != "$output" ] ||
     { [ -z "$pattern" ] && [ -n "$message" ]; } ||
     { [ -n "$pattern" ] && ! grep -qE -- "$pattern" <<<"$message"; }; then
    echo "FAIL: trellis $*: status $code (want $status), output '$actual' (want '$output'), stderr '$message' (want /$pattern/)"
    failures=$((failures + 1))
  fi
}

# Reading and writing documents.
t 0 '' '{"c":"hello","a":[1,2,{"b":"x"}]}' '' fmt "$doc"
t 0 '{"a":[1,2,{"b":"x"}], c: hello}' '{"c":"hello","a":[1,2,{"b":"x"}]}' '' fmt -
t 0 '{"c":"é"}' '{"c":"\u00e9"}' '' fmt --escape -
t 0 '"quoted"' '"quoted"' '' fmt
t 0 "'single'" '"single"' '' fmt
t 0 ' /* c */ 12 // end' '12' '' fmt
t 0 'null' 'null' '' fmt
# One leading byte-order mark is skipped, from a file or standard input, also strictly.
t 0 '' '{"a":1}' '' fmt --strict "$work/bom.json"
t 0 '\xEF\xBB\xBF{"a":1}' '{"a":1}' '' fmt -
t 0 '' '1' '' get a "$work/bom.json"
# Input that is not a JSON document.
# Errors in a document: FILE:LINE:COLUMN, the engine's message, the line and a caret.
t 2 '' '' "^trellis: $doc:1:23: member name expected
\{\"a\":\[1,2,\{\"b\":\"x\"\}\], c: hello\}
 {22}\^$" fmt --strict "$doc"
printf '{\n  "a": 1 "b": 2}' > "$work/sep.json"
t 2 '' '' "^trellis: $work/sep.json:2:10: member separator expected
  \{?\"a\": 1 \"b\": 2\}
 {9}\^$" fmt "$work/sep.json"
t 2 '{"a": 1 "b": 2}' '' '^trellis: <stdin>:1:9: member separator expected$' fmt
t 2 '[1,\t"x" x]' '' '^   	    \^$' fmt  # a tab before the column stays a tab under it
# A long line is shown around the column only.
long=$(printf '1,%.0s' {1..100})
t 2 "[${long}1 2, 3${long}0]" '' '^\.{3}(1,){30}1 2, 3(1,){8}\.{3}
 {63}\^$' fmt
# --strict reads RFC 8259 JSON only; the default dialect takes comments, single
# quotes, unquoted names and trailing commas.
t 0 "{a:'x',/* c */ b:[1,],}" '{"b":[1],"a":"x"}' '' fmt
while read -r text; do
  t 2 "$text" '' '<stdin>:1:[0-9]+: ' fmt --strict
done <<'EOF2'
{a:1}
['x']
[1,]
[1] // c
[01]
[.5]
["\\x41"]
EOF2
t 2 '' '' '/nonexistent: No such file' fmt /nonexistent
t 2 '' '' "$work: is a directory" fmt "$work"
t 2 '' '' "$work/bad-utf8.json: invalid UTF-8 at byte 6" fmt "$work/bad-utf8.json"
t 2 '' '' 'invalid UTF-8 at byte 9' fmt "$work/bom-bad-utf8.json"  # counted from the file's start
t 0 '' "$(cat "$work/long.json")" '' fmt "$work/long.json"
t 2 '' '' 'invalid UTF-8 at byte 65538' fmt "$work/long-bad.json"
t 2 '' '' '<stdin>:1:1: empty document' fmt
t 2 ' \n\t ' '' '<stdin>:2:3: empty document' fmt
t 2 '{"a":1}\x00' '' '<stdin>: a NUL byte at byte 7' fmt
t 2 'tru' '' '<stdin>:1:4: a bare word' fmt
t 2 'id,name,price' '' 'a bare word' fmt
t 2 '<html><body>page, text</body></html>' '' 'a bare word' fmt
t 2 '{"a":1} junk' '' '<stdin>:1:9: text after the end of the value' fmt
# Output is standard JSON: controls escaped, numbers as read (lossless), and a number
# standard JSON cannot hold refused with its path.
t 0 '["\\u0001\\t",-65.61361699999998,0.1,1e100,12345678901234567890,1.0]' \
  '["\u0001\t",-65.61361699999998,0.1,1e100,1.2345678901234567e19,1.0]' '' fmt
t 2 '{"a":[1,1e400]}' '' '^trellis: a\[1\]: a number standard JSON cannot hold' fmt
t 2 '-1e400' '' '^trellis: \(document\): a number standard JSON cannot hold' fmt
# Writing options. --indent: LF and N spaces per level, every element on a line.
nested='{"b":{"z":1,"a":[{"y":"é","x":[]}]},"a":"s"}'
t 0 "$nested" '{"b":{"z":1,"a":[{"y":"é","x":[]}]},"a":"s"}' '' fmt --indent --compact
t 0 '{"a":[1,[]]}' "$(printf '{\n  "a": [\n    1,\n    []\n  ]\n}')" '' fmt --indent
t 0 '{"a":[1]}' "$(printf '{\n    "a": [\n        1\n    ]\n}')" '' fmt --indent 4
t 0 '{"a":[1]}' '{"a":[1]}' '' fmt --indent=0
t 2 '{}' '' '--indent takes a number of spaces from 0 to 16' fmt --indent=17
t 0 "$nested" '{"a":"s","b":{"a":[{"x":[],"y":"é"}],"z":1}}' '' fmt --sort-keys
t 0 "$nested" "$(printf '{\n  "a": "s",\n  "b": {\n    "a": [\n      {\n        "x": [],\n        "y": "\\u00e9"\n      }\n    ],\n    "z": 1\n  }\n}')" '' fmt --sort-keys --indent --ascii
# Code point order: a name above U+FFFF sorts after U+FFFF, which UTF-16 order would not do.
t 0 '{"\\ud83d\\ude00":1,"\\uffff":2,"b":3,"B":4,"":5}' '{"":5,"B":4,"b":3,"\uffff":2,"\ud83d\ude00":1}' '' fmt --sort-keys --ascii
t 0 '{"a":"x\\"y"}' 'x"y' '' get -r a
t 0 '{"a":[1]}' '[1]' '' get --raw-output a
t 0 '' "trellis $(sed -n 's/^project(trellis VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")" '' --version
# Paths.
t 0 '' '"x"' '' get 'a[2].b' "$doc"
t 1 '' '' '' get 'a[9]' "$doc"
t 0 '' '{"c":"hello","a":[1,2,{"b":"x"},{"z":1}]}' '' put 'a[]' '{"z":1}' "$doc"
t 0 '' '{"c":"bye","a":[1,2,{"b":"x"}]}' '' put c bye "$doc"
t 0 '' '{"a":[1,2,{"b":"x"}]}' '' delete c "$doc"
t 0 '' '{"c":"hello","a":[2,{"b":"x"}]}' '' delete 'a[0]' "$doc"
# A put or delete that cannot do what was asked prints nothing, says why and exits 1.
t 1 '{"a":1}' '' 'put a.b: a is a number, not an object' put a.b 1
t 1 '{"x":"s"}' '' 'put x\[0\]: x is a string, not an array' put 'x[0]' 1
t 1 '[1]' '' 'put k: \(document\) is an array, not an object' put k 1
t 1 '{"a":1}' '' 'put null: the path leads to no place' put null 1
t 1 '' '' 'delete nothing: \(document\) has no member nothing' delete nothing "$doc"
t 1 '{"b":[]}' '' 'delete b\[\]: b has no element \[\] \(it has 0\)' delete 'b[]'
t 1 '{"a":{"b":[1]}}' '' 'a.b has no element \[3\] \(it has 1\)' delete 'a.b[3]'
t 1 '{"a":1}' '' 'delete null: the path leads to no place' delete null
# Text left over after a path is refused before anything is done, never read as a
# shorter path.
for path in 'first name' 'a junk' 'a.b junk'; do
  t 2 '{"first":1,"a":{"b":2}}' '' "^trellis: bad path '$path': text after the end of the path at column" get "$path"
done
t 2 '{"a":1}' '' 'bad path .\["a"\] junk.: text after the end of the path at column 7' get '["a"] junk'
t 2 '{"a":1}' '' "bad path 'a junk': text after the end of the path at column 2" put 'a junk' 2
t 2 '{"a":1}' '' "at column 4" delete 'a.b x'
# A member whose name is no path step: a double-quoted name in brackets.
named='{"first name":{"x.y":[1,{"k":"v"}]},"a":1}'
t 0 "$named" '"v"' '' get '["first name"]["x.y"][1].k'
t 0 "$named" '[1,{"k":"v"}]' '' get '[ "first name" ]["x\u002ey"]'
t 0 "$named" '{"first name":{"x.y":[1,{"k":"v"}],"b c":2},"a":1}' '' put '["first name"]["b c"]' 2
t 0 "$named" '{"a":1}' '' delete '["first name"]'
t 1 "$named" '' '' get '["first name"].k'
t 1 "$named" '' 'delete \["no"\]: \(document\) has no member \["no"\]' delete '["no"]'
t 1 '[1]' '' '' get '["a"]'
# On an array root every value is reached: N or [N] for an element, [] for the last.
arr='[1,{"a":{"b":2}},[5,6]]'
for path in '1.a.b' '[1].a.b' '[ 1 ]["a"].b' '[2][]'; do
  t 0 "$arr" "$(case $path in *b) echo 2 ;; *) echo 6 ;; esac)" '' get "$path"
done
t 0 "$arr" '[5,6]' '' get '[]'
t 0 "$arr" '5' '' get '[][0]'
t 0 "$arr" '[1,{"a":{"b":2}},[5,6],7]' '' put '[]' 7
t 0 "$arr" '[1,{"a":{"b":2}},[5,6,7]]' '' put '[2][]' 7
t 0 "$arr" '[{"a":{"b":2}},[5,6]]' '' delete '[0]'
t 1 "$arr" '' '' get '[2].x'
# A put whose result the reader could not read back: 31 containers below a member.
deep=$(printf '%.0s[' {1..31})1$(printf '%.0s]' {1..31})
t 2 '{"a":1}' '' 'put a: the result would be nested deeper than the reader.s limit of 32 levels' put a "$deep"
t 0 '{"a":1}' "{\"a\":${deep:1:-1}}" '' put a "${deep:1:-1}"
# --lines: one document per line, each in turn; messages name FILE:LINE, blank lines
# are skipped, CR LF line ends are taken, and the worst status of the lines wins.
lines='{"a":1}\n\n{"a":[2]}\r\ntru\n{"b":3}\n{"a":"x"}'
t 2 "$lines" "$(printf '1\n[2]\n"x"')" '^trellis: <stdin>:4:4: a bare word.*
trellis: <stdin>:5: no value at a$' get a --lines
t 2 '{"a":1}\n\n[1 2]' '{"a":1}' '^trellis: <stdin>:3:4: element separator expected
\[1 2\]
   \^$' fmt --lines
t 1 '{"a":1}\n{"b":2}\n' '{}' '<stdin>:1: delete b: \(document\) has no member b' delete b --lines
t 0 '{"a":1}\n{"a":2}' "$(printf '{"a":3}\n{"a":3}')" '' put a 3 --lines
t 2 '{"a":1}\n{"a":"\xff"}\n{"a":3}' '' '<stdin>:2: invalid UTF-8 at byte 6' fmt --lines
t 2 '{"a":1}\n{"a":\x00}' '' '<stdin>: a NUL byte at byte 13' fmt --lines
t 1 '{"a":[],"c":"hi"}\n{"a":[],"c":"long"}' '<stdin>:2: .c: length out of bounds {"max":3}' '' validate "$work/schema.json" --lines
# Validation: one line per violation, its kind in words.
t 1 '' '.c: length out of bounds {"max":3}' '' validate "$work/schema.json" "$doc"
t 0 '' '' '' validate "$work/loose.json" "$doc"
rule() { printf '%s' "$2" > "$work/$1.json"; }
rule list '{"type":"map","mapping":{"list":{"type":"seq","sequence":{"type":"int","unique":true}}}}'
rule kinds '{"type":"map","mapping":{"n":{"type":"str"},"e":{"type":"any","enum":[1,2]},"r":{"type":"number","range":{"minex":0}},"m":{"type":"int"},"s":{"type":"seq"}}}'
rule people '[{"name":"person","type":"map","mapping":{"id":{"type":"int"}}}]'
rule inherits '{"type":"seq","sequence":{"inherit":"person"}}'
t 1 '{"list":[1,2,1]}' '.list[2]: duplicate value' '' validate "$work/list.json"
t 1 '[1]' '(document): expected a map, found an array' '' validate "$work/list.json"
t 1 '{"n":1,"e":3,"r":0,"x":1,"s":{}}' "$(printf '%s\n' '.x: unexpected member (not in the mapping)' \
  '.s: expected a sequence, found an object' '.r: out of range {"minex":0}' '.n: expected a string, found an integer' \
  '.e: not one of the enum values' '.m: missing member (named in the mapping)')" '' \
  validate "$work/kinds.json"
t 1 '[{"id":1.5}]' '[0].id: expected an integer, found a float' '' validate --defs "$work/people.json" "$work/inherits.json"
# A schema that is itself invalid exits 2, naming the rule at fault, before any check.
t 2 '{}' '' 'people.json: not a valid schema: the rules are not an object' validate "$work/people.json"
rule untyped '{"type":"map","mapping":{"a":{"type":"Str"}}}'
t 2 '{}' '' 'untyped.json: not a valid schema: rule at .mapping.a: unknown type "Str"' validate "$work/untyped.json"
rule flags '{"type":"seq","sequence":{"type":"any","unique":"yes"}}'
t 2 '[]' '' 'rule at .sequence: "unique" is a string, not a boolean' validate "$work/flags.json"
rule bounds '{"type":"str","length":[3]}'
t 2 '"x"' '' 'rule at \(root\): "length" is an array, not an object' validate "$work/bounds.json"
rule notype '{"mapping":{}}'
t 2 '{}' '' 'rule at \(root\): no "type"' validate "$work/notype.json"
rule baddefs '[1]'
t 2 '[]' '' 'definition \[0\]: not a rule object' validate --defs "$work/baddefs.json" "$work/inherits.json"
t 2 '[]' '' 'inherits.json: not a valid schema: rule at .sequence: no "type"' validate "$work/inherits.json"
# Usage.
t 2 '' '' 'unknown command: frobnicate' frobnicate
t 2 '' '' 'get: missing argument' get
# --help names every option the tool takes, and the exit statuses.
help=$("$cli" --help)
for word in --compact --indent --sort-keys --ascii --escape --raw-output --strict --ansi --defs --lines --version \
            'exit status' 'hash of the name' 'lenient dialect' 'RFC 8259' 'FILE:LINE:COLUMN' '<stdin>' \
            '["first name"]' '[1].a.b' 'lossless'; do
  grep -q -- "$word" <<<"$help" || { echo "FAIL: --help does not mention $word"; failures=$((failures + 1)); }
done

# Output that cannot be written fails the run, however small.
for args in "fmt $doc" "get a[0] $doc" "--help"; do
  # shellcheck disable=SC2086
  "$cli" $args >/dev/full 2>"$work/stderr"
  code=$?
  if [ "$code" != 2 ] || ! grep -q 'standard output: No space left on device' "$work/stderr"; then
    echo "FAIL: trellis $args >/dev/full: status $code, stderr '$(cat "$work/stderr")'"
    failures=$((failures + 1))
  fi
done
# A NUL byte stops the reading at once: an endless input of zeros is refused.
if ! timeout 10 "$cli" fmt /dev/zero 2>"$work/stderr" >/dev/null; [ "${PIPESTATUS[0]}" != 2 ] ||
   ! grep -q '/dev/zero: a NUL byte at byte 0' "$work/stderr"; then
  echo "FAIL: trellis fmt /dev/zero: $(cat "$work/stderr")"
  failures=$((failures + 1))
fi

[ "$failures" -eq 0 ] && echo "cli: all cases passed"
exit $((failures > 0))
