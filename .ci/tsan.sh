#!/usr/bin/env bash
# Builds the value-model, platform, plug-in and C++ face tests (the threads tests
# among them: reference counts, one tree read by many threads, the plug-in called
# from two threads, threads changing their own copies of one trellis::Json and
# releasing the parts they share after the thread that made them let go, and event
# readers on several threads, each its own) and the command-line tool (whose --lines
# -j N works on records in several threads; its whole test script runs on the
# ThreadSanitizer build) with clang under ThreadSanitizer and runs them; any report
# fails the run.
# Usage: .ci/tsan.sh [build-dir]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build-tsan"}
source "$here/tools/jobs.sh"
bash "$here/tools/setup.sh" clang libclang-rt-14-dev cmake make libgtest-dev locales
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DTRELLIS_SANITIZE=thread >/dev/null
targets=$(cd "$here/tests" && for source in model/*Test.cpp platform/*Test.cpp plugin/*Test.cpp face/*Test.cpp; do
  echo "$(dirname "$source")_$(basename "$source" .cpp)"; done)
# The tool's test script also installs it (with the library and the manual page).
# shellcheck disable=SC2086
cmake --build "$build" -j "$jobs" --target $targets trellis tool_trellis trellis_manual
bash "$here/tools/make-locales.sh" "$build/locale"
# ThreadSanitizer of clang 14 cannot map its shadow memory under the address-space
# randomisation of recent kernels; run without it where setarch can turn it off.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi
status=0
for target in $targets; do
  echo "-- $target"
  if ! LOCPATH="$build/locale" TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$here/.ci/tsan.supp" \
      "${norandom[@]}" "$build/tests/$target" --gtest_brief=1; then
    status=1
  fi
done
echo "-- tools/cli-test.sh"
if ! TSAN_OPTIONS="halt_on_error=1:suppressions=$here/.ci/tsan.supp" \
    "${norandom[@]}" bash "$here/tests/tools/cli-test.sh" "$build/tools/trellis"; then
  status=1
fi
exit $status
