#!/usr/bin/env bash
# Installs the engine into a scratch prefix, then builds the README's example
# programs against the installed package twice (CMake package and pkg-config), runs
# them, and compares what they print with the output the README shows.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work="$here/build-ci-package"
source "$here/tools/jobs.sh"
rm -rf "$work" && mkdir -p "$work"
bash "$here/tools/setup.sh" cmake g++ make pkg-config
cmake -S "$here" -B "$work/build" -DTRELLIS_BUILD_TESTS=OFF -DTRELLIS_BUILD_TOOLS=OFF >/dev/null
cmake --build "$work/build" -j "$jobs" --target trellis
cmake --install "$work/build" --prefix "$work/prefix" >/dev/null

# Each example is a ```cpp block after "<!-- example:NAME -->"; its expected output is
# the ```text block after "<!-- output:NAME -->".
extract() {  # marker file
  awk -v marker="$1" '
    $0 == marker { armed = 1; next }
    armed && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$here/README.md" > "$2"
}
names=$(sed -n 's/^<!-- example:\(.*\) -->$/\1/p' "$here/README.md")
[ -n "$names" ] || { echo "README.md has no examples"; exit 1; }
for name in $names; do
  extract "<!-- example:$name -->" "$work/$name.cpp"
  extract "<!-- output:$name -->" "$work/$name.expected"
  cmake -S "$here/tests/package" -B "$work/consumer-$name" -DCMAKE_PREFIX_PATH="$work/prefix" \
    -DCONSUMER_SOURCE="$work/$name.cpp" >/dev/null
  cmake --build "$work/consumer-$name" >/dev/null
  "$work/consumer-$name/consumer" > "$work/$name.cmake.out"
  PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" g++ "$work/$name.cpp" -o "$work/$name.pc" \
    $(PKG_CONFIG_PATH="$work/prefix/lib/pkgconfig" pkg-config --cflags --libs trellis)
  "$work/$name.pc" > "$work/$name.pc.out"
  for out in cmake pc; do
    if ! diff -u "$work/$name.expected" "$work/$name.$out.out"; then
      echo "README example '$name' ($out build) printed something else than the README shows"
      exit 1
    fi
  done
  echo "README example '$name': built with find_package and pkg-config, output as documented"
done
