#!/usr/bin/env bash
# Windows builds: Json.dll and the unit tests cross-built with MinGW-w64 for 32-bit
# (the plug-in's target) and 64-bit Windows, the tests run under Wine, and the DLL's
# export and import tables checked. Both architectures build and run in parallel,
# each in its own build tree with its own Wine prefix. Any failure fails the run.
# Usage: .ci/windows.sh [build-root] (default: the checkout; trees build-mingw32 and build-mingw64)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
root=${1:-"$here"}
start=$(date +%s)

bash "$here/tools/setup.sh" cmake make googletest g++-mingw-w64-i686 g++-mingw-w64-x86-64 \
  binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 wine wine32:i386 wine64

source "$here/tools/jobs.sh"
per_arch_jobs=$(( jobs > 1 ? (jobs + 1) / 2 : 1 ))

# Builds GoogleTest from the Debian sources once per tree, then the project, then
# runs every test through CTest (the Wine prefix is created on first use).
build_arch() {
  local bits=$1
  local build="$root/build-mingw$bits"
  local toolchain="$here/cmake/toolchain-mingw$bits.cmake"
  local gtest="$build/googletest-install"
  if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
    cmake -S /usr/src/googletest -B "$build/googletest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
      -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$gtest" >/dev/null
    cmake --build "$build/googletest" -j "$per_arch_jobs" >/dev/null
    cmake --install "$build/googletest" >/dev/null
  fi
  cmake -S "$here" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DGTest_DIR="$gtest/lib/cmake/GTest" >/dev/null
  cmake --build "$build" -j "$per_arch_jobs"
  # tools.cli runs trellis.exe straight from bash, which cannot start a Windows program.
  ctest --test-dir "$build" --output-on-failure -j "$per_arch_jobs" -E '^tools[.]cli$'
  WINEPREFIX="$build/wineprefix" wineserver -k || true
}

logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
pids=()
for bits in 32 64; do
  ( arch_start=$(date +%s)
    build_arch "$bits"
    echo "== mingw$bits: built and tested in $(( $(date +%s) - arch_start )) s" ) >"$logs/$bits.log" 2>&1 &
  pids+=($!)
done
status=0
for i in 0 1; do
  bits=$(( i == 0 ? 32 : 64 ))
  if wait "${pids[$i]}"; then
    tail -n 3 "$logs/$bits.log"
  else
    status=1
    echo "== mingw$bits FAILED:"
    cat "$logs/$bits.log"
  fi
done

echo "== Windows builds done in $(( $(date +%s) - start )) s"
exit $status
