#!/usr/bin/env bash
# Instruction counts of the engine in a reference commit and in the candidate (the
# working tree, or a second commit), measured with callgrind, which load on a shared
# machine does not disturb: reading each benchmark document (over UTF-16, over its
# bytes in the dialect and in the standard mode), writing it back, dropping its tree
# (warm: after a first parse and drop), and looking up the benchmark's paths in it.
# Prints one table with the change in percent.
#
#   fuzz/differential/instructions.sh REFERENCE [CANDIDATE]
# JOBS (default 4) compile jobs; WORK (default a fresh temporary folder) holds the
# builds and the callgrind outputs.
set -euo pipefail
source "$(dirname "$0")/builds.sh"
build_both
link_both instructions "$here/fuzz/differential/Instructions.cpp" "$here/bench/LookupPaths.cpp"

documents=$here/bench/data
count() {
  local name=$1 job=$2 file=$3
  local out=$work/$name-$job-$(basename "$file" .json).callgrind
  valgrind --tool=callgrind --collect-atstart=no --callgrind-out-file="$out" \
    "$work/$name-instructions" "$job" "$file" >/dev/null 2>&1
  sed -n 's/^summary: //p' "$out"
}
printf '%-28s %15s %15s %8s\n' case reference candidate change
for file in "$documents"/*.json; do
  for job in parse parse-utf8 standard-utf8 write drop lookup; do
    before=$(count reference "$job" "$file")
    after=$(count candidate "$job" "$file")
    printf '%-28s %15s %15s %+7.2f%%\n' "$job $(basename "$file" .json)" "$before" "$after" \
      "$(echo "($after - $before) * 100 / $before" | bc -l)"
  done
done
