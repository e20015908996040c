#!/usr/bin/env bash
# The trellis command-line tool: outputs and exit statuses (0 success, 1 negative
# answer, 2 usage or input error). Usage: cli-test.sh PATH-TO-TRELLIS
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

# expect STATUS EXPECTED-STDOUT ARGS...: runs the tool and compares status and output.
expect() {
  local status=$1 output=$2
  shift 2
  local actual
  actual=$("$cli" "$@" 2>"$work/stderr")
  local code=$?
  if [ "$code" != "$status" ] || [ "$actual" != "$output" ]; then
    echo "FAIL: trellis $*: status $code (want $status), output '$actual' (want '$output')"
    cat "$work/stderr"
    failures=$((failures + 1))
  fi
}
# expect_error ARGS...: status 2 and a one-line message naming the input.
expect_error() {
  local name=$1
  shift
  "$cli" "$@" >/dev/null 2>"$work/stderr" </dev/null
  local code=$?
  if [ "$code" != 2 ] || [ "$(wc -l <"$work/stderr")" -lt 1 ] || ! grep -q -- "$name" "$work/stderr"; then
    echo "FAIL: trellis $*: status $code, message '$(cat "$work/stderr")' should name $name"
    failures=$((failures + 1))
  fi
}

expect 0 '{"c":"hello","a":[1,2,{"b":"x"}]}' fmt "$work/doc.json"
expect 0 '{"c":"hello","a":[1,2,{"b":"x"}]}' fmt - <"$work/doc.json"
expect 0 '{"c":"\u00e9"}' fmt --escape - <<<'{"c":"é"}'
expect 0 '"x"' get 'a[2].b' "$work/doc.json"
# One leading byte-order mark is skipped, from a file or standard input, also strictly.
expect 0 '{"a":1}' fmt --strict "$work/bom.json"
expect 0 '{"a":1}' fmt - <"$work/bom.json"
expect 0 '1' get a "$work/bom.json"
expect 1 '' get 'a[9]' "$work/doc.json"
expect 0 '{"c":"hello","a":[1,2,{"b":"x"},{"z":1}]}' put 'a[]' '{"z":1}' "$work/doc.json"
expect 0 '{"c":"bye","a":[1,2,{"b":"x"}]}' put c bye "$work/doc.json"
expect 0 '{"a":[1,2,{"b":"x"}]}' delete c "$work/doc.json"
expect 1 '' delete nothing "$work/doc.json"
expect 1 '.c: bad length' validate "$work/schema.json" "$work/doc.json"
expect 0 '' validate "$work/loose.json" "$work/doc.json"
expect_error "$work/doc.json" fmt --strict "$work/doc.json"
expect_error /nonexistent fmt /nonexistent
expect_error "$work" fmt "$work"
expect_error "$work/bad-utf8.json" fmt "$work/bad-utf8.json"
expect_error "at byte 9" fmt "$work/bom-bad-utf8.json"  # counted from the file's start
expect_error unknown frobnicate
expect_error missing get
"$cli" --help | grep -q '^usage: trellis' || { echo "FAIL: --help"; failures=$((failures + 1)); }

[ "$failures" -eq 0 ] && echo "cli: all cases passed"
exit $((failures > 0))
