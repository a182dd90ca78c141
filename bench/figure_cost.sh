#!/usr/bin/env bash
# Times the extended form on one generated case with several builds, runs
# interleaved, and prints the median wall seconds of each build per method
# and thread count: for what the figures a run measures cost.
#   bench/figure_cost.sh CASE_DIR RUNS DIR...
# CASE_DIR holds source.obj, target.obj and D.exr (texshift-example CASE_DIR
# --pair retri --faces 100000 --size 2048); each DIR a texshift binary with
# its image module beside it.
set -euo pipefail
case_dir=$1 runs=$2; shift 2
work=$(mktemp -d); trap 'rm -rf "$work"' EXIT
for method in texel sample; do
  for threads in 1 4; do
    declare -A times=()
    for ((r = 0; r < runs; ++r)); do
      for dir in "$@"; do
        start=$(date +%s.%N)
        OMP_NUM_THREADS=$threads "$dir/texshift" --method "$method" --seed 1 "$case_dir/source.obj" \
          "$case_dir/target.obj" --map "$case_dir/D.exr" "$work/D.exr" >/dev/null
        end=$(date +%s.%N)
        times[$dir]+="$(echo "$end - $start" | bc) "
      done
    done
    for dir in "$@"; do
      median=$(echo "${times[$dir]}" | tr ' ' '\n' | grep . | sort -g | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}')
      printf '%s\t%s threads\t%s\t%s\n' "$method" "$threads" "$median" "$dir"
    done
    unset times
  done
done
