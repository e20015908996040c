#!/usr/bin/env bash
# Checks that includes only point down the layers, bottom up: platform/ (the OS
# seams), trellis/model, trellis/reading, trellis/writing, trellis/structure, the
# faces (trellis/Json.h, the other headers directly in trellis/, and trellis/face/),
# then plugin/ and tools/. trellis/trellis.h, the umbrella header, includes every
# public header and stands with the faces for whoever includes it. Lists every
# include that runs back up, and fails if there is one.
#
#   bash .ci/layers.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
cd "$here"

rank() {  # path -> layer number; the umbrella header sits with the faces
  case $1 in
    platform/*) echo 0 ;;
    trellis/model/*) echo 1 ;;
    trellis/reading/*) echo 2 ;;
    trellis/writing/*) echo 3 ;;
    trellis/structure/*) echo 4 ;;
    trellis/face/* | trellis/*) echo 5 ;;
    plugin/*) echo 6 ;;
    tools/*) echo 7 ;;
    *) echo -1 ;;
  esac
}

edges=0
back=0
while IFS= read -r line; do
  source=${line%%:*}
  target=$(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' <<<"${line#*:}")
  from=$(rank "$source")
  to=$(rank "$target")
  [ "$to" -ge 0 ] || continue  # a header from elsewhere
  edges=$((edges + 1))
  if [ "$to" -gt "$from" ] && [ "$source" != trellis/trellis.h ]; then
    back=$((back + 1))
    echo "layers: $source includes $target, a layer above it"
  fi
done < <(git ls-files -- 'platform/*.h' 'platform/*.cpp' 'trellis/*.h' 'trellis/*.cpp' 'plugin/*.h' 'plugin/*.cpp' \
  'tools/*.h' 'tools/*.cpp' | xargs grep -H '^[[:space:]]*#[[:space:]]*include[[:space:]]*"')

echo "layers: $edges includes of the tree's own headers, $back of them pointing up a layer"
[ "$back" -eq 0 ]
