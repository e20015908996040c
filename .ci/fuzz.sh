#!/usr/bin/env bash
# The CI's short fuzzing run: every libFuzzer target for FUZZ_SECONDS (default 60),
# all at once on the machine's cores, through fuzz/run-all.sh. Any finding fails the
# run; the failing input is printed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
FUZZ_BUILD="$here/build-ci-fuzz" bash "$here/fuzz/run-all.sh" "${FUZZ_SECONDS:-60}"
