#!/usr/bin/env bash
# Builds the engine, the plug-in and the tools, and runs every unit test through CTest.
# Usage: [JOBS=N] tools/run-tests.sh [build-dir] [extra cmake arguments...]
# JOBS caps the parallel build and test jobs (default: the number of cores).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
shift || true
source "$here/tools/jobs.sh"
bash "$here/tools/setup.sh" cmake g++ make libgtest-dev locales
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j "$jobs"
bash "$here/tools/make-locales.sh" "$build/locale"
ctest --test-dir "$build" --output-on-failure -j "$jobs"
