#!/usr/bin/env bash
# Installs the engine into a scratch prefix (checking that the installed headers
# compile alone and warning-free, that no empty folder is installed, and that a
# parent project taking the tree in with add_subdirectory keeps its build type and
# gets no tests), then builds the example programs of README.md and docs/*.md
# against the installed package with the two recipes of docs/CPP.md, taken from it as
# they stand (the CMake package and pkg-config, /opt/trellis read as the scratch
# prefix), runs them, and compares what they print with the output the page shows.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
work="$here/build-ci-package"
source "$here/tools/jobs.sh"
rm -rf "$work" && mkdir -p "$work"
bash "$here/tools/setup.sh" cmake g++ make pkg-config
cmake -S "$here" -B "$work/build" -DTRELLIS_BUILD_TESTS=OFF -DTRELLIS_BUILD_TOOLS=OFF >/dev/null
cmake --build "$work/build" -j "$jobs" --target trellis
cmake --install "$work/build" --prefix "$work/prefix" >/dev/null

# Every installed header lies under include/trellis/ and compiles alone against the
# installed prefix, so none includes a header that is not installed.
if [ "$(ls "$work/prefix/include")" != trellis ]; then
  echo "the install puts something beside include/trellis/:"; ls "$work/prefix/include"; exit 1
fi
mkdir -p "$work/headers"
headers=$(cd "$work/prefix/include" && find trellis -name '*.h' | sort)
for header in $headers; do
  source="$work/headers/$(echo "$header" | tr / _).cpp"
  echo "#include \"$header\"" > "$source"
  g++ -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Wconversion -Werror -I"$work/prefix/include" "$source"
done
echo "$(echo "$headers" | wc -l) installed headers, each compiles alone against the install, warning-free"
empty=$(find "$work/prefix" -type d -empty)
if [ -n "$empty" ]; then echo "the install makes empty folders:"; echo "$empty"; exit 1; fi

# Taken in with add_subdirectory, the engine leaves the parent's build type alone and
# builds no tests of its own.
mkdir -p "$work/parent"
cat > "$work/parent/CMakeLists.txt" <<EOF
cmake_minimum_required(VERSION 3.25)
project(parent LANGUAGES CXX)
add_subdirectory("$here" trellis)
if(CMAKE_BUILD_TYPE OR TRELLIS_BUILD_TESTS OR TARGET face_JsonTest)
  message(FATAL_ERROR "build type '\${CMAKE_BUILD_TYPE}', tests \${TRELLIS_BUILD_TESTS}")
endif()
EOF
cmake -S "$work/parent" -B "$work/parent/build" >/dev/null
echo "add_subdirectory: the parent's build type stays unset and no tests are built"

# Each example is a ```cpp block after "<!-- example:NAME -->"; its expected output is
# the ```text block after "<!-- output:NAME -->" on the same page; each recipe is the
# block after "<!-- recipe:NAME -->". Names are unique across the pages.
pages=(README.md docs/*.md)
extract() {  # page marker file
  awk -v marker="$2" '
    $0 == marker { armed = 1; next }
    armed && /^```/ { if (inside) exit; inside = 1; next }
    inside { print }' "$here/$1" > "$3"
  [ -s "$3" ] || { echo "$1 has no block after $2"; exit 1; }
}
extract docs/CPP.md "<!-- recipe:cmake -->" "$work/CMakeLists.txt"
extract docs/CPP.md "<!-- recipe:pkg-config -->" "$work/pkg-config.sh"
sed -i "s|/opt/trellis|$work/prefix|g" "$work/pkg-config.sh"
examples=$(cd "$here" && for page in "${pages[@]}"; do
  sed -n "s|^<!-- example:\(.*\) -->\$|$page \1|p" "$page"
done)
[ -n "$examples" ] || { echo "no page has examples"; exit 1; }
twice=$(echo "$examples" | awk '{ print $2 }' | sort | uniq -d)
[ -z "$twice" ] || { echo "example names used twice:" $twice; exit 1; }
while read -r page name <&3; do
  extract "$page" "<!-- output:$name -->" "$work/$name.expected"
  for recipe in cmake pkg-config; do
    dir="$work/$name-$recipe"
    mkdir -p "$dir"
    extract "$page" "<!-- example:$name -->" "$dir/app.cpp"
    if [ "$recipe" = cmake ]; then
      cp "$work/CMakeLists.txt" "$dir/"
      cmake -S "$dir" -B "$dir/build" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
      cmake --build "$dir/build" >/dev/null
      "$dir/build/app" > "$dir/out"
    else
      (cd "$dir" && bash "$work/pkg-config.sh")
      "$dir/app" > "$dir/out"
    fi
    if ! diff -u "$work/$name.expected" "$dir/out"; then
      echo "$page example '$name' ($recipe build) printed something else than the page shows"
      exit 1
    fi
  done
  echo "$page example '$name': built with the CMake and pkg-config recipes, output as documented"
done 3<<<"$examples"
echo "$(echo "$examples" | wc -l) examples checked"
