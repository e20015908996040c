#!/usr/bin/env bash
# Builds the plug-in and the host tool, then shows the thirteen slots the plug-in
# fills from the bundled sample weather document. The calls run under code page 936
# (zh_CN.GBK, compiled into the build's locale folder), the plug-in's home code page,
# with the UTF-8 sample converted to it; where that locale cannot be made they run
# under C.UTF-8 with the sample as it is. Further arguments go to jsonhost (e.g.
# --hex, or a document of your own). JOBS=N caps the parallel build jobs.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-"$here/build"}
source "$here/tools/jobs.sh"
bash "$here/tools/setup.sh" cmake g++ make libgtest-dev locales
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$jobs" --target Json tool_jsonhost
host=("$build/tools/jsonhost" --plugin "$build/plugin/libJson.so")
if bash "$here/tools/make-locales.sh" "$build/locale" && [ -d "$build/locale/zh_CN.GBK" ]; then
  LOCPATH="$build/locale" exec "${host[@]}" --locale zh_CN.GBK --utf8 "$@"
fi
exec "${host[@]}" --locale C.UTF-8 "$@"
