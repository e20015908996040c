#!/usr/bin/env bash
# Builds the plug-in and the host tool, then shows the thirteen slots the plug-in
# fills from the bundled sample weather document. The sample is UTF-8, so the calls
# run under a UTF-8 locale; any further arguments go to jsonhost (e.g. --hex, or a
# document of your own).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-"$here/build"}
bash "$here/tools/setup.sh" cmake g++ make libgtest-dev locales
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target Json tool_jsonhost
"$build/tools/jsonhost" --plugin "$build/plugin/libJson.so" --locale C.UTF-8 "$@"
