#!/usr/bin/env bash
# Compares the reader of a reference commit with the candidate (the working tree, or
# a second commit): builds each engine in a scratch folder, links both with the same
# driver (this folder's Driver.cpp), runs them over the conformance corpus, the fuzz
# corpora and generated texts, and compares the output line by line. Any difference
# fails the run and the first differing lines are shown.
#
#   fuzz/differential/compare.sh REFERENCE [CANDIDATE]
#
# REFERENCE and CANDIDATE are commits; without CANDIDATE the working tree is the
# candidate. SEEDS (default 4) runs of COUNT (default 25000) generated documents and
# paths each; JOBS (default 4) compile jobs and driver runs at once; WORK (default a
# fresh temporary folder) holds the builds and outputs.
set -euo pipefail
seeds=${SEEDS:-4}
count=${COUNT:-25000}
source "$(dirname "$0")/builds.sh"
build_both
link_both driver "$here/fuzz/differential/Driver.cpp"

files=("$here"/tests/data/conformance/test_parsing/* "$here"/fuzz/corpus/*/*)

# One job per input set and build; outputs are compared once both have finished.
run_set() {
  local name=$1 set=$2
  shift 2
  "$work/$name-driver" "$@" >"$work/$name-$set.out"
}
sets=(files)
run_set reference files files "${files[@]}" &
run_set candidate files files "${files[@]}" &
for ((seed = 1; seed <= seeds; seed++)); do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 0.2; done
  run_set reference "seed$seed" generate "$seed" "$count" &
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do sleep 0.2; done
  run_set candidate "seed$seed" generate "$seed" "$count" &
  sets+=("seed$seed")
done
wait

status=0
for set in "${sets[@]}"; do
  lines=$(wc -l <"$work/reference-$set.out")
  if cmp -s "$work/reference-$set.out" "$work/candidate-$set.out"; then
    echo "-- $set: $lines lines, identical"
  else
    echo "-- $set: DIFFERENT (reference <, candidate >)"
    diff "$work/reference-$set.out" "$work/candidate-$set.out" | head -n 20 | cut -c1-600
    status=1
  fi
done
echo "-- $(( ${#files[@]} )) files; $seeds x $count generated documents and as many paths"
exit $status
