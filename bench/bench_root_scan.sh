#!/usr/bin/env bash
# A whole-server scan against the scan of the usual top folders, with the
# staged Release package (KAVRIN_JOBS=4 scripts/build.sh release first):
#
#   velora kavrin -c sbom -d /
#   velora kavrin -c sbom -d /usr /opt /etc /var /srv /home /root   (those that exist)
#
# Both are timed as whole processes, alternately, after one warm-up run each,
# so both read a warm cache; the median of REPS runs (3 by default) is kept.
# Target: "-d /" at most 1.5 times the other. The figures go to
# bench/results/root-scan-<date>.txt; the reports are removed afterwards.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$here")
package=${PACKAGE_DIR:-$repo/build/package}
reps=${REPS:-3}
velora=$package/velora
[ -x "$velora" ] || { echo "no staged package at $package: run scripts/build.sh release" >&2; exit 1; }

folders=()
for f in /usr /opt /etc /var /srv /home /root; do [ -d "$f" ] && folders+=("$f"); done

out=$(mktemp -d /tmp/kavrin-bench-root-XXXXXX)
trap 'rm -rf "$out"' EXIT

# Wall time of one scan in milliseconds, then the milliseconds of its walk
# (from "Creating file indexing..." to "Parsing..." on the terminal); its
# report folder is removed after.
millis() {
  local t0 t1 walk
  t0=$(date +%s%N)
  (cd "$package" && ./velora kavrin -c sbom -o "$out" -l 1 -d "$@" >"$out/terminal.txt")
  t1=$(date +%s%N)
  walk=$(awk -F'[][]' '/\[INFO\] (Creating file indexing|Parsing)\.\.\./ {
      split($2, a, /[ :,]/); t = ((a[2] * 60 + a[3]) * 60 + a[4]) * 1000 + a[5]; v[++n] = t }
      END { print (n == 2) ? v[2] - v[1] : -1 }' "$out/terminal.txt")
  rm -rf "${out:?}"/kavrin_* "$out/terminal.txt"
  echo "$(((t1 - t0) / 1000000)) $walk"
}
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

millis / >/dev/null
millis "${folders[@]}" >/dev/null
root_runs=()
top_runs=()
root_walks=()
top_walks=()
for _ in $(seq "$reps"); do
  read -r total walk < <(millis /)
  root_runs+=("$total")
  root_walks+=("$walk")
  read -r total walk < <(millis "${folders[@]}")
  top_runs+=("$total")
  top_walks+=("$walk")
done
root_median=$(median "${root_runs[@]}")
top_median=$(median "${top_runs[@]}")
root_walk=$(median "${root_walks[@]}")
top_walk=$(median "${top_walks[@]}")

mkdir -p "$here/results"
result="$here/results/root-scan-$(date +%Y%m%d).txt"
{
  echo "sbom -d / vs -d ${folders[*]}, $(date -u '+%Y-%m-%d %H:%M:%S UTC'), $(nproc) cores, $(uname -r)"
  echo "package: $package ($(grep -o 'CMAKE_BUILD_TYPE:STRING=.*' "$repo/build/release/CMakeCache.txt" 2>/dev/null || echo 'build type unknown'))"
  echo "folders on /: $(find / -xdev -type d 2>/dev/null | wc -l) (one file system; the others mounted on it are walked too)"
  echo "runs (s):  -d /      $(printf '%s ' "${root_runs[@]}" | awk '{for (i = 1; i <= NF; i++) printf "%.1f ", $i / 1000}')"
  echo "           -d top    $(printf '%s ' "${top_runs[@]}" | awk '{for (i = 1; i <= NF; i++) printf "%.1f ", $i / 1000}')"
  awk -v r="$root_median" -v t="$top_median" 'BEGIN {
    printf "median: -d / %.1f s, -d top folders %.1f s, ratio %.2f (target <= 1.50)\n", r / 1000, t / 1000, r / t }'
  awk -v r="$root_walk" -v t="$top_walk" 'BEGIN {
    printf "walk alone (file index), median: -d / %.2f s, -d top folders %.2f s, ratio %.2f\n", r / 1000, t / 1000, r / t }'
} | tee "$result"
