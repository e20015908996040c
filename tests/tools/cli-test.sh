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
printf '{"a":[1,2,{"b":"x"}],"c":"hello"}' > "$work/doc.json"
printf '{"a":[1,2,{"b":"x"}], c: hello}' > "$work/lenient.json"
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
t 0 '' '{"a":[1,2,{"b":"x"}],"c":"hello"}' '' fmt "$doc"
t 0 '{"a":[1,2,{"b":"x"}], c: hello}' '{"a":[1,2,{"b":"x"}],"c":"hello"}' '' fmt --lenient -
t 0 '{"c":"é"}' '{"c":"\u00e9"}' '' fmt --escape -
t 0 '"quoted"' '"quoted"' '' fmt
t 0 "'single'" '"single"' '' fmt --lenient
t 0 ' /* c */ 12 // end' '12' '' --lenient fmt
t 0 'null' 'null' '' fmt
# One leading byte-order mark is skipped, from a file or standard input, also strictly.
t 0 '' '{"a":1}' '' fmt --strict "$work/bom.json"
t 0 '\xEF\xBB\xBF{"a":1}' '{"a":1}' '' fmt -
t 0 '' '1' '' get a "$work/bom.json"
# Input that is not a JSON document.
# Errors in a document: FILE:LINE:COLUMN, the engine's message, the line and a caret.
t 2 '' '' "^trellis: $work/lenient.json:1:23: member name expected
\{\"a\":\[1,2,\{\"b\":\"x\"\}\], c: hello\}
 {22}\^$" fmt "$work/lenient.json"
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
# Columns count characters, and the line is cut around the column by characters too.
wide=$(printf '\xE4\xB8\xAD%.0s' {1..100})
t 2 "[\"${wide}\" x \"${wide}\"]" '' '^trellis: <stdin>:1:105: element separator expected
\.{3}.+\.{3}
 {63}\^$' fmt
# Only the input's first line may start with a byte-order mark; on a later line it is a
# character, as it is after the mark of a document.
t 2 '[1]\n\xEF\xBB\xBF[2]\n' '[1]' '^trellis: <stdin>:2:1: unexpected character' fmt --lines
t 2 '\xEF\xBB\xBF\xEF\xBB\xBF[1]' '' '^trellis: <stdin>:1:1: unexpected character' fmt
# Standard JSON (RFC 8259) is the default, and --strict says so; --lenient reads the
# dialect: comments, single quotes, unquoted names, trailing commas. The last of the
# two wins.
t 0 "{a:'x',/* c */ b:[1,],}" '{"a":"x","b":[1]}' '' fmt --lenient
t 0 "{a:'x'}" '{"a":"x"}' '' fmt --strict --lenient
while read -r text; do
  for mode in --strict --max-depth=1000; do
    t 2 "$text" '' '<stdin>:1:[0-9]+: ' fmt $mode
  done
done <<'EOF2'
{a:1}
['x']
[1,]
[1,,2]
{"a":}
[NaN]
[1] // c
[01]
[.5]
["\\x41"]
EOF2
t 2 '{a:1}' '' '<stdin>:1:2: ' fmt --lenient --strict
# The levels a document may have: 1000 by default, up to 1024 with --max-depth; the
# dialect reads 32. A deeper document is refused, naming the limit and the option.
nest() { printf "%.0s[" $(seq "$1"); printf "%.0s]" $(seq "$1"); }
t 0 "$(nest 1000)" "$(nest 1000)" '' fmt
t 2 "$(nest 1001)" '' '^trellis: <stdin>:1:1001: nesting deeper than the level limit of 1000 levels \(--max-depth N raises it, up to 1024\)' fmt
t 0 "$(nest 1024)" "$(nest 1024)" '' fmt --max-depth 1024
t 2 '[[1]]' '' 'limit of 2 levels' fmt --max-depth 2
t 2 '[]' '' '^trellis: --max-depth takes a number from 1 to 1024' fmt --max-depth 1025
t 2 "$(nest 33)" '' "the level limit of 32 levels \(the dialect's; without --lenient, --max-depth N reads up to 1024\)" fmt --lenient
t 2 '' '' '/nonexistent: No such file' fmt /nonexistent
t 2 '' '' "$work: is a directory" fmt "$work"
t 2 '' '' "$work/bad-utf8.json: invalid UTF-8 at byte 6" fmt "$work/bad-utf8.json"
t 2 '' '' 'invalid UTF-8 at byte 9' fmt "$work/bom-bad-utf8.json"  # counted from the file's start
t 0 '' "$(cat "$work/long.json")" '' fmt "$work/long.json"
t 2 '' '' 'invalid UTF-8 at byte 65538' fmt "$work/long-bad.json"
t 2 '' '' '<stdin>:1:1: empty document' fmt
t 2 ' \n\t ' '' '<stdin>:2:3: empty document' fmt
t 2 '{"a":1}\x00' '' '<stdin>: a NUL byte at byte 7' fmt
# A bare word read leniently is no document: it is shown where it starts.
t 2 'tru' '' '<stdin>:1:1: a bare word' fmt --lenient
t 2 'hello\nworld\n' '' '^trellis: <stdin>:1:1: a bare word' fmt --lenient
t 2 'id,name,price' '' 'a bare word' fmt --lenient
t 2 '<html><body>page, text</body></html>' '' '<stdin>:1:1: unexpected character' fmt
t 2 '{"a":1} junk' '' '<stdin>:1:9: text after the end of the value' fmt
# Output is standard JSON: controls escaped, numbers as read (lossless). A document the
# writer refuses (a number standard JSON cannot hold) is refused before a byte of it
# goes out, and the message starts with the file's name.
t 0 '["\\u0001\\t",-65.61361699999998,0.1,1e100,12345678901234567890,1.0]' \
  '["\u0001\t",-65.61361699999998,0.1,1e100,1.2345678901234567e19,1.0]' '' fmt
t 2 '{"a":[1,1e400]}' '' '^trellis: <stdin>: a\[1\]: a number standard JSON cannot hold' fmt
t 2 '-1e400' '' '^trellis: <stdin>: \(document\): a number standard JSON cannot hold' fmt
{ printf '['; for i in $(seq 20000); do printf '{"k":%d},' "$i"; done; printf '1e400]'; } > "$work/late.json"
t 2 '' '' "^trellis: $work/late.json: \[20000\]: a number standard JSON cannot hold" fmt "$work/late.json"
# Members come in the input's order: a member a put adds comes last, a put of one
# there keeps its place, and fmt of the tool's own layout gives the same bytes back.
t 0 '{"z":1,"b":{"y":2,"a":3},"m":[{"q":1,"c":2}]}' '{"z":1,"b":{"y":2,"a":3},"m":[{"q":1,"c":2}]}' '' fmt
t 0 '{"z":1,"b":2}' '{"z":1,"b":2,"a":3}' '' put a 3
t 0 '{"z":1,"b":2}' '{"z":5,"b":2}' '' put z 5
t 0 '{"z":1,"b":2,"c":3}' '{"z":1,"c":3}' '' delete b
t 0 '{"z":1,"a":1,"z":2}' '{"z":2,"a":1}' '' fmt
layout='{\n  "z": [\n    1,\n    {\n      "é": null,\n      "b": "x"\n    }\n  ],\n  "a": {}\n}'
t 0 "$layout" "$(printf "$layout")" '' fmt --indent
# Writing options. --indent: LF and N spaces per level, every element on a line.
nested='{"b":{"z":1,"a":[{"y":"é","x":[]}]},"a":"s"}'
t 0 "$nested" '{"b":{"z":1,"a":[{"y":"é","x":[]}]},"a":"s"}' '' fmt --indent --compact
t 0 '{"a":[1,[]]}' "$(printf '{\n  "a": [\n    1,\n    []\n  ]\n}')" '' fmt --indent
t 0 '{"a":[1]}' "$(printf '{\n    "a": [\n        1\n    ]\n}')" '' fmt --indent 4
t 0 '{"a":[1]}' '{"a":[1]}' '' fmt --indent=0
t 2 '{}' '' '--indent takes a number from 0 to 16' fmt --indent=17
t 0 "$nested" '{"a":"s","b":{"a":[{"x":[],"y":"é"}],"z":1}}' '' fmt --sort-keys
t 0 "$nested" "$(printf '{\n  "a": "s",\n  "b": {\n    "a": [\n      {\n        "x": [],\n        "y": "\\u00e9"\n      }\n    ],\n    "z": 1\n  }\n}')" '' fmt --sort-keys --indent --ascii
# Code point order: a name above U+FFFF sorts after U+FFFF, which UTF-16 order would not do.
t 0 '{"\\ud83d\\ude00":1,"\\uffff":2,"b":3,"B":4,"":5}' '{"":5,"B":4,"b":3,"\uffff":2,"\ud83d\ude00":1}' '' fmt --sort-keys --ascii
# --ascii escapes DEL and leaves the slash, as python3 -m json.tool --ensure-ascii does.
t 0 '["\\u007f/\\u00e9"]' '["\u007f/\u00e9"]' '' fmt --ascii
t 0 '{"a":"x\\"y"}' 'x"y' '' get -r a
t 0 '{"a":[1]}' '[1]' '' get --raw-output a
# --ansi: text in the locale's code page (the C locale's is ASCII), both ways.
t 0 '{"a":"x"}' '{"a":"x"}' '' --ansi fmt
# Options stand anywhere, short ones may share a dash, and "--" ends them.
t 0 '{"b":1,"a":[2]}' '{"a":[2],"b":1}' '' -S fmt
t 0 '{"b":1,"a":[2]}' '{"a":[2],"b":1}' '' fmt - --sort-keys
t 0 '{"b":"x","a":[2]}' "$(printf '{\n  "a": [\n    2\n  ],\n  "b": "x"\n}')" '' fmt --indent -S
t 0 '{"b":"x","a":[2]}' '{"a":[2],"b":"x"}' '' fmt --indent -cS
t 0 '{"a":"x"}' 'x' '' -r get a
t 0 '{"a":1}' '{"a":-1}' '' put a -1
t 0 '{}' '{"a":"-c"}' '' put --string -- a -c
t 2 '{}' '' '^trellis: unknown option: -x' fmt -x
t 2 '{}' '' '^trellis: unknown option: --frob' fmt --frob
t 2 '{}' '' '^trellis: --compact takes no value' fmt --compact=1
# Paths.
t 0 '' '"x"' '' get 'a[2].b' "$doc"
t 0 '' '"x"' '' get '.a[2].b' "$doc"
t 1 '' '' "^trellis: $doc: get a\[9\]: no value there: a has no element \[9\] \(it has 3\)$" get 'a[9]' "$doc"
t 0 '' '{"a":[1,2,{"b":"x"},{"z":1}],"c":"hello"}' '' put 'a[]' '{"z":1}' "$doc"
t 0 '' '{"a":[1,2,{"b":"x"}],"c":"bye"}' '' put c '"bye"' "$doc"
t 0 '' '{"a":[1,2,{"b":"x"}]}' '' delete c "$doc"
t 0 '' '{"a":[2,{"b":"x"}],"c":"hello"}' '' delete 'a[0]' "$doc"
# An empty path or "." is the whole document; put and delete need a place in it.
t 0 '[1]' '[1]' '' get .
t 2 '[1]' '' 'delete: the path names the whole document' delete ''
# "[]" is the last element and "[-N]" the Nth from the end, at any depth, in every
# command; a put's last "[]" appends.
t 0 '{"a":{"b":[1,2,3]}}' '3' '' get 'a.b[]'
t 0 '{"a":{"b":[1,2,3]}}' '{"a":{"b":[1,2]}}' '' delete 'a.b[]'
t 0 '{"a":{"b":[1,2,3]}}' '2' '' get 'a.b[-2]'
t 0 '{"a":{"b":[1,2,3]}}' '{"a":{"b":[1,9,3]}}' '' put 'a.b[-2]' 9
t 0 '{"a":{"b":[1,2,3]}}' '{"a":{"b":[2,3]}}' '' delete 'a.b[-3]'
t 0 '{"a":[[1],[2,3]]}' '{"a":[[1],[2,3,4]]}' '' put 'a[-1][]' 4
t 0 '{"a":[{"x":1},{"x":2}]}' '2' '' get 'a[-1].x'
t 0 '[[5,6]]' '5' '' get '[-1][0]'
t 1 '{"a":[1]}' '' 'get a\[-2\]: no value there: a has no element \[-2\] \(it has 1\)' get 'a[-2]'
t 1 '{"a":[1]}' '' 'delete a\[-2\]: a has no element \[-2\] \(it has 1\)' delete 'a[-2]'
t 1 '{"a":1}' '' 'a is a number, not an array' get 'a[-1]'
# A put or delete that cannot do what was asked prints nothing, says why and exits 1.
t 1 '{"a":1}' '' '^trellis: <stdin>: put a.b: a is a number, not an object$' put a.b 1
t 1 '{"x":"s"}' '' 'put x\[0\]: x is a string, not an array' put 'x[0]' 1
t 1 '[1]' '' 'put k: \(document\) is an array, not an object' put k 1
t 1 '{"a":1}' '' 'put null: the path leads to no place' put null 1
t 1 '' '' 'delete nothing: \(document\) has no member nothing' delete nothing "$doc"
t 1 '{"b":[]}' '' 'delete b\[\]: b has no element \[\] \(it has 0\)' delete 'b[]'
t 1 '{"a":{"b":[1]}}' '' 'a.b has no element \[3\] \(it has 1\)' delete 'a.b[3]'
t 1 '{"a":1}' '' 'delete null: the path leads to no place' delete null
# put's VALUE is JSON text read as documents are (in the dialect with --lenient), or
# with --string a plain string.
t 0 '{}' '{"a":[1,2]}' '' put a '[1,2]'
t 2 '{}' '' '^trellis: VALUE:1:4: unexpected character' put a '[1,,2]'
t 2 '{}' '' '--string takes it as a plain string' put a bye
t 0 '{}' '{"a":[1,"",2]}' '' --lenient put a '[1,,2]'
t 2 '{}' '' 'VALUE:1:1: a bare word' --lenient put a bye
t 0 '{}' '{"a":"[1,,2]"}' '' put --string a '[1,,2]'
t 2 '{}' '' '--string is for put' get --string a
# A path that no document could answer is a usage error pointing into the path,
# refused before anything is read: text left over, never read as a shorter path, or
# an index left open.
for path in 'first name' 'a junk' 'a.b junk'; do
  t 2 '{"first":1,"a":{"b":2}}' '' "^trellis: get: bad path '$path': text after the end of the path at column" get "$path"
done
t 2 '{"a":1}' '' 'bad path .\["a"\] junk.: text after the end of the path at column 7' get '["a"] junk'
t 2 '{"a":1}' '' "bad path 'a junk': text after the end of the path at column 2" put 'a junk' 2
t 2 '{"a":1}' '' "at column 4" delete 'a.b x'
t 2 '{"a":1}' '' "^trellis: get: bad path 'a.b\[0': an index without its closing \] at column 6" get 'a.b[0'
t 2 '' '' "bad path 'a\[': an index without its closing \]" get 'a[' /nonexistent
# A call left open: the engine would skip the "(" and reach the member "".
for path in '(' 'a(' 'f(1, 2'; do
  t 2 '{"":"keep","a":1}' '' "^trellis: put: bad path '.*': a call without its closing \\) at column" put "$path" 5
done
t 0 '{"a":{"(b)":1}}' '1' '' get 'a["(b)"]'
# A member whose name is no path step: a double-quoted name in brackets.
named='{"first name":{"x.y":[1,{"k":"v"}]},"a":1}'
t 0 "$named" '"v"' '' get '["first name"]["x.y"][1].k'
t 0 "$named" '[1,{"k":"v"}]' '' get '[ "first name" ]["x\u002ey"]'
t 0 "$named" '{"first name":{"x.y":[1,{"k":"v"}],"b c":2},"a":1}' '' put '["first name"]["b c"]' 2
t 0 "$named" '{"a":1}' '' delete '["first name"]'
t 1 "$named" '' 'get \["first name"\].k: no value there: \["first name"\] has no member k' get '["first name"].k'
t 1 "$named" '' 'delete \["no"\]: \(document\) has no member \["no"\]' delete '["no"]'
t 1 '[1]' '' 'is an array, not an object' get '["a"]'
# On an array root every value is reached: N or [N] for an element.
arr='[1,{"a":{"b":2}},[5,6]]'
for path in '1.a.b' '[1].a.b' '[ 1 ]["a"].b' '[2][]'; do
  t 0 "$arr" "$(case $path in *b) echo 2 ;; *) echo 6 ;; esac)" '' get "$path"
done
t 0 "$arr" '[5,6]' '' get '[]'
t 0 "$arr" '5' '' get '[][0]'
t 0 "$arr" '[1,{"a":{"b":2}},[5,6],7]' '' put '[]' 7
t 0 "$arr" '[1,{"a":{"b":2}},[5,6,7]]' '' put '[2][]' 7
t 0 "$arr" '[{"a":{"b":2}},[5,6]]' '' delete '[0]'
t 1 "$arr" '' '\[2\] is an array, not an object' get '[2].x'
# A put whose result the reader could not read back is refused, at the limit in force.
deep="$(printf '%.0s[' {1..999})1$(printf '%.0s]' {1..999})"
t 2 '{"a":1}' '' '^trellis: <stdin>: a(\[0\])+: nested deeper than the reader.s limit of 1000 levels' put a "$deep"
t 0 '{"a":1}' "{\"a\":${deep:1:-1}}" '' put a "${deep:1:-1}"
t 2 '{"a":1}' '' 'limit of 3 levels' put a '[[1]]' --max-depth 3
# -e: null or false as the value printed exits 1, saying so.
t 1 '{"a":null}' 'null' 'get a: null \(--exit-status\)' get -e a
t 1 '{"a":false}' 'false' 'get a: false \(--exit-status\)' get --exit-status a
t 0 '{"a":0}' '0' '' get -e a
# Reading helpers: keys (in the output's member order, sorted with -S; an array's
# positions), length (members, elements, characters) and type, at PATH or of the
# whole document.
t 0 '{"b":1,"a":{"y":1,"x":2}}' '["x","y"]' '' keys -S a
t 0 '{"b":1,"a":2}' '["a","b"]' '' keys --sort-keys
t 0 '{"\\ud83d\\ude00":1,"\\uffff":2,"b":3}' '["b","\uffff","\ud83d\ude00"]' '' keys -S --ascii
t 0 '' '["a","c"]' '' keys "$doc"
t 0 "$(cat "$doc")" '["a","c"]' '' keys -
t 0 '[7,8]' '[0,1]' '' keys
t 1 '{"a":1}' '' '^trellis: <stdin>: keys a: a number has no keys$' keys a
t 1 '{"a":1}' '' 'keys b: no value there: \(document\) has no member b' keys b
t 0 '' '2' '' length "$doc"
t 0 '' '3' '' length a "$doc"
t 0 '{"s":"a\\ud83d\\ude00\\u00e9"}' '3' '' length s
t 1 '{"n":5}' '' 'length n: a number has no length' length n
for pair in 'o:"object"' 'a:"array"' 's:"string"' 'n:"number"' 'd:"number"' 'b:"boolean"' 'z:"null"'; do
  t 0 '{"o":{},"a":[],"s":"","n":1,"d":1.5,"b":true,"z":null}' "${pair#*:}" '' type "${pair%%:*}"
done
t 0 '[]' 'array' '' type -r
# check: reads and reports, writes nothing; 0 or 2.
t 0 '{"a":1}' '' '' check
t 2 '[1,]' '' '<stdin>:1:4: ' check
t 2 '[1e400]' '' '^trellis: <stdin>: \[0\]: a number standard JSON cannot hold' check
t 2 '' '' "^trellis: $work/lenient.json:1:23: member name expected" check "$doc" "$work/lenient.json"
t 0 '{"a":1}\n[2]' '' '' check --lines
# check of a named file reads it in pieces as events; a file that does not pass is
# read whole, which says why as it does for standard input.
printf '[1e400, 2]' > "$work/infinite.json"
printf '[1, 2' > "$work/unclosed.json"
printf '[[[1]]]' > "$work/deep.json"
t 0 '' '' '' check "$doc" "$work/bom.json" "$work/long.json"
t 2 '' '' "^trellis: $work/infinite.json: \[0\]: a number standard JSON cannot hold" check "$work/infinite.json"
t 2 '' '' "^trellis: $work/unclosed.json:1:6: unexpected end of text" check "$work/unclosed.json"
t 2 '' '' "^trellis: $work/bad-utf8.json: invalid UTF-8" check "$work/bad-utf8.json"
t 2 '' '' "$work/long-bad.json: invalid UTF-8 at byte 65538" check "$work/long-bad.json"
t 2 '' '' "^trellis: $work/deep.json:1:4: nesting deeper" check --max-depth 3 "$work/deep.json"
t 0 '' '' '' check --max-depth 4 "$work/deep.json"
# A file that is not a regular one (a pipe) can be read only once: it is read whole.
t 2 '' '' "^trellis: /dev/fd/[0-9]+:1:4: unexpected end of text" check <(printf '[1,')
t 0 '' '{"a":[1,2,{"b":"x"}],"c":"hello"}' '' fmt <(cat "$doc")
t 0 '' '"hello"' '' get '["c"]' <(cat "$doc")
# as_whole FILE ARGS...: the tool run on FILE named (read in pieces as events where it
# can) gives the same bytes, status and messages as on FILE read whole from standard
# input.
as_whole() {
  local file=$1 whole streamed whole_status streamed_status
  shift
  whole=$("$cli" "$@" < "$file" 2>"$work/whole-err"); whole_status=$?
  streamed=$("$cli" "$@" "$file" 2>"$work/streamed-err"); streamed_status=$?
  sed -i "s|$file|<stdin>|" "$work/streamed-err"
  if [ "$whole" != "$streamed" ] || [ "$whole_status" != "$streamed_status" ] ||
     ! cmp -s "$work/whole-err" "$work/streamed-err"; then
    echo "FAIL: trellis $* $file: status $streamed_status (whole $whole_status), output or messages differ"
    failures=$((failures + 1))
  fi
}
# fmt of a named file copies it as events, for every conformance file, compact,
# indented and in ASCII; members that could not be copied so (a name twice in one
# object, a U+FFFD) go through the whole read.
corpus=$(dirname "$0")/../data/conformance/test_parsing
printf '{"b":1,"a":{"x":[1,2.5,"\\u00e9"]},"b":2}' > "$work/twice.json"
for file in "$corpus"/*.json "$work/twice.json" "$work/infinite.json" "$work/bom.json" "$work/long.json"; do
  for flags in "" "--indent" "--indent 3 --ascii"; do
    # shellcheck disable=SC2086
    as_whole "$file" fmt $flags
  done
done
# get of a named file through a path of names and positions follows it through the
# events; what the events cannot answer as the whole tree does (no value there, a
# U+FFFD, a path that is not plain, a fault anywhere in the text) goes through the
# whole read. Of two members of one name the later one counts, on the way and at the
# end.
for file in "$corpus"/*.json; do
  for path in 0 '[0][0]' a; do
    as_whole "$file" get "$path"
  done
done
printf '{"a":{"b":1,"c":[1,2]},"a":{"c":[3,{"d":null}]},"e":[{"f":0},{"f":false,"f":"last"}],"a":{"c":[4,{"d":[]}]},"it'"'"'s":{"a":1},"\\u0067":7}' \
  > "$work/twice-on-the-way.json"
printf '[[1,[2,{"c":"deep"}]],{"a":[true,1e400]},"s",{"null":1,"nul":2,"true":{"x":3},"\xc3\xa9":{"\xc3\xbc":[-0.0]}}]' \
  > "$work/nested.json"
printf '{"a":"\\ud800","b":"\xef\xbf\xbd","c":{"\\udc00":1,"k":"\\ud83d\\ude00"},"d":[1,2]}' > "$work/surrogates.json"
printf '{"a":[1,{"b":2}],"z":[1,2}' > "$work/fault-after.json"
for file in "$work/twice-on-the-way.json" "$work/nested.json" "$work/surrogates.json" "$work/fault-after.json" \
            "$work/twice.json" "$work/bom.json" "$work/long.json"; do
  for path in a a.b a.c a.c[0] .a.c[1].d a.c[2] a[0] b c c.k d d[1] d[2] e[1].f e[0].f.g e[5] x 0 '[0]' '[0][1][1].c' \
              '[1].a[1]' '[1].a' '[2]' '[3].null' '[3].nul' '[3].true.x' '[3].é.ü[0]' '[3].é.ü' 2147483647 \
              '[2147483648]' '[3]["nul"]' 'a[-1]' 'a c' g "it's.a" "it's.b" null nul 5 '..a.c' 'a.c[ 1 ]' \
              'a.c[]' 'a.c[-2]' 'a.c[-3]' 'e[-1].f' '[]' '[-1]' '[0][1][-1]' '[1].a[-1]' 'd[-2]' 'a.c[-1][-1]' '.a.c[]' \
              'x[]' 'c[]' '[-65]'; do
    for flags in "" "-e -r --indent 3 -S --ascii"; do
      # shellcheck disable=SC2086
      as_whole "$file" get $flags "$path"
    done
  done
done
# Several files: each in turn, messages name the file, the status is the worst.
printf '{"a":2}' > "$work/two.json"
t 0 '' "$(printf '1\n2')" '' get a "$work/bom.json" "$work/two.json"
printf '{"b":1}' > "$work/none.json"
t 1 '' "$(printf '1\n2')" "^trellis: $work/none.json: get a: no value there" get a "$work/bom.json" "$work/none.json" "$work/two.json"
t 2 '' "$(printf '1\n2')" "^trellis: /nonexistent: No such file" get a "$work/bom.json" /nonexistent "$work/two.json"
# -s: every input into one array, the command run once.
t 0 '{"a":1}' '[{"a":2},{"a":1}]' '' -s fmt "$work/two.json" -
t 0 '{"a":1}\n\n{"a":2}' '2' '' length --slurp --lines
t 0 '{"a":1}\n{"a":3}' '3' '' get '[-1].a' -s --lines
t 2 '[1,]' '' '<stdin>:1:4: ' fmt -s
# --lines: one document per line, each in turn; messages name FILE:LINE, blank lines
# are skipped, CR LF line ends are taken. Every good line is written and each bad one
# reported (FILE:LINE:COLUMN where it does not read) and passed over, a line that is
# no text (ill-formed UTF-8, a NUL) too; the status is the worst of the lines.
lines='{"a":1}\n\n{"a":[2]}\r\n[1,]\n{"b":3}\n{"a":"x"}'
t 2 "$lines" "$(printf '1\n[2]\n"x"')" '^trellis: <stdin>:4:4: unexpected character
\[1,\]
   \^
trellis: <stdin>:5: get a: no value there: \(document\) has no member a$' get a --lines
t 2 '{"a":1}\n[1e400]\n{"a":3}' "$(printf '{"a":1}\n{"a":3}')" '^trellis: <stdin>:2: \[0\]: a number standard JSON cannot hold' fmt --lines
t 2 '{"a":1}\n{"a":"\xff"}\n{"a":3}' "$(printf '{"a":1}\n{"a":3}')" '^trellis: <stdin>:2: invalid UTF-8 at byte 6$' fmt --lines
t 2 '{"a":1}\n{"a":\x00}\n{"a":3}' "$(printf '{"a":1}\n{"a":3}')" '^trellis: <stdin>:2: a NUL byte at byte 5' fmt --lines
t 2 'tru\n1' '1' '^trellis: <stdin>:1:1: a bare word' fmt --lines --lenient
t 1 '{"a":1}\n{"a":null}' "$(printf '1\nnull')" '^trellis: <stdin>:2: get a: null' get -e a --lines
# With put and delete a line the path does not reach is written as it was, and the
# status says whether any line changed.
t 0 '{"a":1,"b":2}\n{"b":3}' "$(printf '{"b":2}\n{"b":3}')" '' delete a --lines
t 1 '{"b":2}\n{"b":3}' "$(printf '{"b":2}\n{"b":3}')" '' delete a --lines
t 0 '{"a":1}\n{"a":2}' "$(printf '{"a":3}\n{"a":3}')" '' put a 3 --lines
t 0 '{"a":1}\n[5]\n{"a":{"b":[]}}' "$(printf '{"a":1}\n[5]\n{"a":{"b":[9]}}')" '' put 'a.b[]' 9 --lines
t 2 '{"a":1}\n[1,]' '{}' '<stdin>:2:4: ' delete a --lines
t 1 '{"a":[],"c":"hi"}\n{"a":[],"c":"long"}' '<stdin>:2: .c: length out of bounds {"max":3}' '' validate "$work/schema.json" --lines
# A bad line among 20,000 leaves every other line written, in order, with -j 1 or -j 4.
for i in $(seq 20000); do
  if [ "$i" = 10000 ]; then echo '{"k":1e400}'; elif [ "$i" = 15000 ]; then echo '{"k":'; else echo "{\"k\":$i}"; fi
done > "$work/many.ndjson"
grep -v -e 1e400 -e '"k":$' "$work/many.ndjson" > "$work/many-good.ndjson"
for jobs in 1 4; do
  "$cli" fmt --lines -j "$jobs" "$work/many.ndjson" > "$work/many.out" 2> "$work/many.err"
  code=$?
  if [ "$code" != 2 ] || ! cmp -s "$work/many.out" "$work/many-good.ndjson"; then
    echo "FAIL: fmt --lines -j $jobs over 20,000 lines: status $code, $(wc -l < "$work/many.out") lines out"
    failures=$((failures + 1))
  fi
  if [ "$(grep -c '^trellis: ' "$work/many.err")" != 2 ] || ! grep -q "^trellis: $work/many.ndjson:15000:6: unexpected end of text" "$work/many.err" ||
     [ "$(grep '^trellis: ' "$work/many.err" | head -1)" != "trellis: $work/many.ndjson:10000: k: a number standard JSON cannot hold (an infinity or a NaN)" ]; then
    echo "FAIL: fmt --lines -j $jobs: messages '$(cat "$work/many.err")'"
    failures=$((failures + 1))
  fi
done
t 0 '{"a":1}\n{"a":2}\n{"a":3}' "$(printf '1\n2\n3')" '' get a --lines -j 3 --unbuffered
t 0 '[1]\n[2]' "$(printf '1\n1')" '' length --lines --jobs=2
t 2 '' "$(printf '1\n2')" '^trellis: /nonexistent: No such file' get a --lines "$work/bom.json" /nonexistent "$work/two.json"
t 2 '{}' '' '^trellis: -j works on the documents of --lines' fmt -j 2
t 2 '{}' '' '^trellis: -j takes a number from 1 to 256' fmt --lines -j 0
# --unbuffered writes each line's output as soon as it is run, as does a terminal: the
# first line's output comes while the input is still open.
for flags in '--unbuffered' '--unbuffered -j 2'; do
  mkfifo "$work/in"
  # shellcheck disable=SC2086
  { "$cli" fmt --lines $flags < "$work/in" > "$work/out.fifo" & } 2>/dev/null
  exec 7>"$work/in"
  echo '{"a":1}' >&7
  line=
  for _ in $(seq 100); do line=$(head -1 "$work/out.fifo" 2>/dev/null); [ -n "$line" ] && break; sleep 0.1; done
  exec 7>&-
  wait
  rm -f "$work/in"
  [ "$line" = '{"a":1}' ] || { echo "FAIL: fmt --lines $flags: nothing written before the input ended"; failures=$((failures + 1)); }
done
if command -v script >/dev/null; then
  mkfifo "$work/in"
  { script -qfec "$cli fmt --lines < $work/in" /dev/null > "$work/tty.out" & } 2>/dev/null
  exec 7>"$work/in"
  echo '{"a":1}' >&7
  line=
  for _ in $(seq 100); do grep -q '{"a":1}' "$work/tty.out" && line=1 && break; sleep 0.1; done
  exec 7>&-
  wait
  rm -f "$work/in"
  [ -n "$line" ] || { echo "FAIL: fmt --lines to a terminal: nothing written before the input ended"; failures=$((failures + 1)); }
fi
# -i: each FILE rewritten through the engine's save (its mode kept, nothing printed);
# a run that fails or changes nothing leaves the file as it was, and no temporary file.
mkdir "$work/edit"
printf '{"b":1, "a":[1]}' > "$work/edit/one.json"
printf '{"b":2}' > "$work/edit/two.json"
printf '[1e400]' > "$work/edit/bad.json"
printf '{"b":1}\n{"c":2}\n' > "$work/edit/lines.ndjson"
chmod 640 "$work/edit/one.json"
edited() {  # FILE TEXT: the file holds TEXT
  [ "$(cat "$1")" = "$2" ] || { echo "FAIL: $1 holds '$(cat "$1")', want '$2'"; failures=$((failures + 1)); }
}
t 0 '' '' '' -i put a 2 "$work/edit/one.json" "$work/edit/two.json"
edited "$work/edit/one.json" '{"b":1,"a":2}'
edited "$work/edit/two.json" '{"b":2,"a":2}'
[ "$(stat -c %a "$work/edit/one.json")" = 640 ] || { echo "FAIL: -i did not keep the mode"; failures=$((failures + 1)); }
t 1 '' '' "^trellis: $work/edit/one.json: delete x: \(document\) has no member x" --in-place delete x "$work/edit/one.json"
edited "$work/edit/one.json" '{"b":1,"a":2}'
t 2 '' '' "^trellis: $work/edit/bad.json: \[0\]: a number standard JSON cannot hold.*
trellis: $work/edit/bad.json: left as it was$" fmt -i "$work/edit/bad.json"
edited "$work/edit/bad.json" '[1e400]'
t 0 '' '' '' --lines -i delete b "$work/edit/lines.ndjson"
edited "$work/edit/lines.ndjson" "$(printf '{}\n{"c":2}')"
t 2 '' '' '/nonexistent: No such file' -i fmt /nonexistent
[ ! -e /nonexistent ] || { echo "FAIL: -i made /nonexistent"; failures=$((failures + 1)); }
[ "$(find "$work/edit" -name '*.tmp' | wc -l)" = 0 ] || { echo "FAIL: -i left a temporary file"; failures=$((failures + 1)); }
t 2 '{}' '' '^trellis: --in-place needs a FILE, not standard input' -i fmt
t 2 '' '' '^trellis: --in-place rewrites the files of fmt, put and delete only' -i get a "$doc"
t 2 '' '' '^trellis: --in-place and --slurp do not go together' -i -s fmt "$doc"
# Validation: one line per violation, its kind in words.
t 1 '' '.c: length out of bounds {"max":3}' '' validate "$work/schema.json" "$doc"
t 0 '' '' '' validate "$work/loose.json" "$doc"
# With several files each violation starts with its file's name.
t 1 '' "$(printf '%s\n' "$doc: .c: length out of bounds {\"max\":3}" "$work/two.json: .a: expected a sequence, found an integer" \
  "$work/two.json: .c: missing member (named in the mapping)")" '' validate "$work/schema.json" "$doc" "$work/two.json"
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
# --help lists every command, option and exit status; every option and command it
# lists is used in a row of this file, and offered by the bash completion. The manual
# page is the same text.
help=$("$cli" --help)
for word in 'exit status' 'order of the input' 'RFC 8259' 'FILE:LINE:COLUMN' '<stdin>' '["first name"]' '[1].a.b' \
            'lossless' '"[-N]"' 'with --lines'; do
  grep -qF -- "$word" <<<"$help" || { echo "FAIL: --help does not mention $word"; failures=$((failures + 1)); }
done
t 0 '' "$help" '' -h
t 0 '' "$help" '' fmt --help
completion=$(dirname "$0")/../../tools/trellis/trellis.bash
listed=$( { sed -n 's/^  \(-[^ ].*\)/\1/p' <<<"$help" | sed 's/   .*//'; grep -o '(also --[a-z-]*)' <<<"$help"; } |
  grep -oE -- '--?[a-zA-Z][a-zA-Z-]*')
commands=$(sed -n '/^commands:/,/^$/s/^  \([a-z]\{1,\}\) .*/\1/p' <<<"$help")
[ "$(wc -w <<<"$listed")" -ge 26 ] && [ "$(wc -w <<<"$commands")" = 9 ] ||
  { echo "FAIL: --help lists $(wc -w <<<"$listed") options and $(wc -w <<<"$commands") commands"; failures=$((failures + 1)); }
for word in $listed $commands; do
  grep -qE -- "[ '\"]$word([ =']|$)" "$0" || { echo "FAIL: no row uses $word"; failures=$((failures + 1)); }
  grep -qE -- "[ \"]$word([ \"]|$)" "$completion" || { echo "FAIL: the completion lacks $word"; failures=$((failures + 1)); }
done
for status in '0 success' '1 a negative answer' '2 usage'; do
  grep -q "$status" <<<"$help" || { echo "FAIL: --help lacks exit status $status"; failures=$((failures + 1)); }
done
manual=$(dirname "$cli")/trellis.1
if [ "$(sed -n '/^\.SH DESCRIPTION/,/^\.fi$/p' "$manual" | sed '1,2d;$d' | sed 's/^\\&//; s/\\e/\\/g')" != "$help" ]; then
  echo "FAIL: $manual is not the text of --help"
  failures=$((failures + 1))
fi
# cmake --install puts the tool, its manual page and its bash completion in place.
if cmake --install "$(dirname "$cli")/.." --prefix "$work/prefix" >/dev/null 2>&1; then
  for file in bin/trellis share/man/man1/trellis.1 share/bash-completion/completions/trellis; do
    [ -e "$work/prefix/$file" ] || { echo "FAIL: cmake --install puts no $file"; failures=$((failures + 1)); }
  done
  [ "$("$work/prefix/bin/trellis" --version)" = "$("$cli" --version)" ] ||
    { echo "FAIL: the installed trellis is not this one"; failures=$((failures + 1)); }
else
  echo "FAIL: cmake --install of $(dirname "$cli")/.. failed"
  failures=$((failures + 1))
fi
# The completion offers the commands first, then options, then files.
complete_words() {  # WORD...: what completing the last word offers
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _trellis; printf "%s " "${COMPREPLY[@]}"' \
    _ "$completion" "$@"
}
[ "$(complete_words trellis ke)" = 'keys ' ] && [ "$(complete_words trellis fmt --sor)" = '--sort-keys ' ] ||
  { echo "FAIL: completion offers '$(complete_words trellis ke)' and '$(complete_words trellis fmt --sor)'"; failures=$((failures + 1)); }
# --version is the project's.
t 0 '' "trellis $(sed -n 's/^project(trellis VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")" '' --version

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

# The README's command-line examples: each "    $ COMMAND" line of the indented block
# under "Using the command-line tool", run with this trellis, prints the lines that
# follow it there.
trellis() { "$cli" "$@"; }
readme_example() {  # checks the command and output gathered so far
  [ -n "$command" ] || return 0
  local actual
  actual=$(eval "$command" 2>&1)
  if [ "$actual" != "$expected" ]; then
    echo "FAIL: README example '$command' printed '$actual', the README shows '$expected'"
    failures=$((failures + 1))
  fi
  examples=$((examples + 1))
}
command='' expected='' examples=0
while IFS= read -r line; do
  if [ "${line:0:2}" = '$ ' ]; then
    readme_example
    command=${line:2} expected=''
  else
    expected+=${expected:+$'\n'}$line
  fi
done < <(awk '/^## Using the command-line tool/ { on = 1; next } on && /^## / { exit } on && /^    / { print substr($0, 5) }' \
  "$(dirname "$0")/../../README.md")
readme_example
[ "$examples" -gt 0 ] || { echo "FAIL: the README shows no command-line example"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "cli: all cases passed"
exit $((failures > 0))
