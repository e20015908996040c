#!/usr/bin/env bash
# Builds the libFuzzer targets and runs each for a bounded time, seeded from the
# committed corpus (every input that ever failed is kept there) and the conformance
# corpus under tests/data/. Any finding fails the run; the failing input is printed.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${FUZZ_SECONDS:-60}
build="$here/build-ci-fuzz"
source "$here/tools/jobs.sh"
bash "$here/tools/setup.sh" clang libclang-rt-14-dev cmake make
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DTRELLIS_BUILD_FUZZ=ON \
  -DTRELLIS_BUILD_TESTS=OFF -DTRELLIS_BUILD_TOOLS=OFF -DTRELLIS_SANITIZE=address,undefined >/dev/null
cmake --build "$build" -j "$jobs"
seeds="$here/tests/data/conformance/test_parsing"
status=0
for target in reader paths plugin schema conversions; do
  work="$build/corpus-$target"
  rm -rf "$work" && mkdir -p "$work" "$build/findings"
  echo "-- fuzz_$target for ${seconds}s"
  if ! ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/fuzz_$target" -max_total_time="$seconds" -timeout=10 \
      -rss_limit_mb=2048 -artifact_prefix="$build/findings/$target-" -print_final_stats=1 \
      "$work" "$here/fuzz/corpus/$target" "$seeds" 2>"$build/fuzz-$target.log"; then
    tail -n 40 "$build/fuzz-$target.log"
    echo "fuzz_$target found a failure; keep the input in fuzz/corpus/$target/ once fixed:"
    ls "$build/findings"
    status=1
  else
    grep -E 'stat::number_of_executed_units|stat::peak_rss_mb' "$build/fuzz-$target.log" || true
  fi
done
exit $status
