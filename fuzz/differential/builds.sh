# Sourced by compare.sh and instructions.sh with their arguments REFERENCE [CANDIDATE]:
# sets up the work folder, exports the reference and candidate trees, builds each
# engine library (RelWithDebInfo, as the release build) and links programs with it.
# JOBS (default 4) compile jobs; WORK (default a fresh temporary folder) holds it all.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
reference=${1:?usage: $(basename "$0") REFERENCE [CANDIDATE]}
candidate=${2:-}
jobs=${JOBS:-4}
work=${WORK:-$(mktemp -d /tmp/differential.XXXXXX)}
mkdir -p "$work"
echo "-- work folder $work"

export_tree() {
  local rev=$1 dir=$2
  rm -rf "$dir" && mkdir -p "$dir"
  git -C "$here" archive "$rev" | tar -x -C "$dir"
}

build_engine() {
  local name=$1 src=$2
  cmake -S "$src" -B "$work/$name-build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTRELLIS_BUILD_TESTS=OFF \
    -DTRELLIS_BUILD_TOOLS=OFF >/dev/null
  cmake --build "$work/$name-build" --target trellis -j "$jobs" >/dev/null
}

# Exports the trees (the working tree is used as it is) and builds both engines at once.
build_both() {
  export_tree "$reference" "$work/reference-src"
  reference_src=$work/reference-src
  if [ -n "$candidate" ]; then
    export_tree "$candidate" "$work/candidate-src"
    candidate_src=$work/candidate-src
  else
    candidate_src=$here
  fi
  build_engine reference "$reference_src" &
  local reference_build=$!
  build_engine candidate "$candidate_src" &
  local candidate_build=$!
  wait "$reference_build"
  wait "$candidate_build"
}

# Links SOURCE... with each engine into $work/reference-NAME and $work/candidate-NAME.
link_both() {
  local program=$1
  shift
  local name src
  for name in reference candidate; do
    src=${name}_src
    g++ -std=c++20 -O2 -I"${!src}" -iquote "$here/bench" "$@" "$work/$name-build/trellis/libtrellis.a" \
      -o "$work/$name-$program"
  done
}
