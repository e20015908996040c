#!/usr/bin/env bash
# Builds the engine, the plug-in and the tools, and runs every unit test through CTest.
# Usage: tools/run-tests.sh [build-dir] [extra cmake arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$here/build"}
shift || true
bash "$here/tools/setup.sh" cmake g++ make libgtest-dev locales
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
bash "$here/tools/make-locales.sh" "$build/locale"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
