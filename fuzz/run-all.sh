#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs every target at once for SECONDS, spreading JOBS worker processes (default:
# JOBS from the environment, else the machine's cores) over the targets. The workers
# of one target share its working corpus, seeded from the committed corpus
# fuzz/corpus/<target> (every input that ever failed is kept there) and, for the
# targets that read documents, the conformance corpus under tests/data/. The code-page paths run under the locales that
# tools/make-locales.sh compiles into the build tree.
# Prints each target's executions; any finding fails the run, and the failing input
# is kept in the build's findings/ folder.
# Usage: fuzz/run-all.sh SECONDS [JOBS]   (at least one worker per target; build tree:
# $FUZZ_BUILD, default build-fuzz)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:?usage: fuzz/run-all.sh SECONDS [JOBS]}
source "$here/tools/jobs.sh"
jobs=${2:-$jobs}
build=${FUZZ_BUILD:-"$here/build-fuzz"}
bash "$here/tools/setup.sh" clang libclang-rt-14-dev cmake make locales nlohmann-json3-dev
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DTRELLIS_BUILD_FUZZ=ON \
  -DTRELLIS_BUILD_TESTS=OFF -DTRELLIS_BUILD_TOOLS=OFF -DTRELLIS_SANITIZE=address,undefined >/dev/null
cmake --build "$build" -j "$jobs"
bash "$here/tools/make-locales.sh" "$build/locale"
seeds="$here/tests/data/conformance/test_parsing"

targets=()
for source in "$here"/fuzz/fuzz_*.cpp; do targets+=("$(basename "$source" .cpp)"); done
logs="$build/fuzz-logs"
rm -rf "$logs" && mkdir -p "$logs" "$build/findings"

# Worker w of all the workers goes to target w modulo the number of targets, so
# every target has at least one.
workers=$(( jobs > ${#targets[@]} ? jobs : ${#targets[@]} ))
pids=()
for (( worker = 0; worker < workers; ++worker )); do
  target=${targets[$(( worker % ${#targets[@]} ))]}
  name=${target#fuzz_}
  work="$build/corpus-$name"
  (( worker < ${#targets[@]} )) && rm -rf "$work"
  mkdir -p "$work"
  corpora=("$work")
  [ -d "$here/fuzz/corpus/$name" ] && corpora+=("$here/fuzz/corpus/$name")
  # The code-page target reads any bytes, not documents; its inputs stay short.
  [ -d "$seeds" ] && [ "$name" != codepages ] && corpora+=("$seeds")
  LOCPATH="$build/locale" ASAN_OPTIONS=detect_leaks=1 "$build/fuzz/$target" -max_total_time="$seconds" \
    -timeout=10 -rss_limit_mb=2048 -artifact_prefix="$build/findings/$name-" -print_final_stats=1 \
    "${corpora[@]}" >/dev/null 2>"$logs/$name.$worker.log" &
  pids+=($!)
done
failed=()
for (( worker = 0; worker < workers; ++worker )); do
  wait "${pids[$worker]}" || failed+=("$worker")
done

status=0
for target in "${targets[@]}"; do
  name=${target#fuzz_}
  runs=$(cat "$logs/$name".*.log | sed -n 's/^stat::number_of_executed_units: *//p' | awk '{ s += $1 } END { print s + 0 }')
  count=$(ls "$logs/$name".*.log | wc -l)
  echo "$target: $runs executions in ${seconds} s on $count worker(s)"
done
for worker in "${failed[@]}"; do
  name=${targets[$(( worker % ${#targets[@]} ))]#fuzz_}
  echo "-- fuzz_$name (worker $worker) found a failure; keep the input in fuzz/corpus/$name/ once fixed:"
  tail -n 40 "$logs/$name.$worker.log"
  status=1
done
[ "$status" -eq 0 ] || ls "$build/findings"
exit $status
