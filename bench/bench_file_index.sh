#!/usr/bin/env bash
# The file index against `find` over one generated tree, side by side in one
# run: both are timed as whole processes, alternately, after one warm-up run
# each, so both read a warm cache. Target: the index at most 1.5 times find.
#
#   bench/bench_file_index.sh            (FILES=300000 REPS=7 by default)
#
# The figures go to bench/results/file-index-<date>.txt; the tree is removed
# afterwards.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
build=${BUILD_DIR:-$repo/build/bench}
files=${FILES:-300000}
reps=${REPS:-7}

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVRIN_TESTS=OFF -DKAVRIN_BENCH=ON >/dev/null
cmake --build "$build" -j2 --target file_index_driver >/dev/null
driver=$build/bench/file_index_driver

tree=$(mktemp -d /tmp/kavrin-bench-index-XXXXXX)
trap 'rm -rf "$tree"' EXIT
"$driver" generate "$tree" "$files"

# Wall time of one command in microseconds, its output discarded.
micros() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000))
}
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

find "$tree" >/dev/null
"$driver" index "$tree" >/dev/null
find_runs=()
index_runs=()
for _ in $(seq "$reps"); do
  find_runs+=("$(micros find "$tree")")
  index_runs+=("$(micros "$driver" index "$tree")")
done
find_median=$(median "${find_runs[@]}")
index_median=$(median "${index_runs[@]}")

mkdir -p "$here/results"
out="$here/results/file-index-$(date +%Y%m%d).txt"
{
  echo "file index vs find, $(date -u '+%Y-%m-%d %H:%M:%S UTC'), $(nproc) cores, $(uname -r)"
  echo "tree: $(find "$tree" -type f | wc -l) files, $(find "$tree" -type d | wc -l) folders"
  "$driver" index "$tree"
  echo "runs (ms):  find  $(printf '%s ' "${find_runs[@]}" | awk '{for (i = 1; i <= NF; i++) printf "%.1f ", $i / 1000}')"
  echo "            index $(printf '%s ' "${index_runs[@]}" | awk '{for (i = 1; i <= NF; i++) printf "%.1f ", $i / 1000}')"
  awk -v f="$find_median" -v x="$index_median" 'BEGIN {
    printf "median: find %.1f ms, index %.1f ms, ratio index/find %.2f (target <= 1.50)\n", f / 1000, x / 1000, x / f }'
} | tee "$out"
