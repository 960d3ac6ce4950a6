#!/usr/bin/env bash
# What finding native binaries by content costs a whole scan: two staged
# Release packages, one built without the search (BEFORE_PACKAGE, e.g. main)
# and one with it (AFTER_PACKAGE, by default build/package), each running
#
#   velora kavrin -c sbom -d /usr /opt /etc /var   (those that exist)
#
# alternately, after one warm-up run each, so both read a warm cache. Wall
# time and peak resident memory come from GNU time (-v); the median of REPS
# runs (3 by default) is kept. Target: at most 1.3 times the time and 16 MiB
# more peak memory. The figures go to bench/results/native-scan-<date>.txt;
# the reports are removed afterwards.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(dirname "$(dirname "$here")")
before=${BEFORE_PACKAGE:?set BEFORE_PACKAGE to a staged package without the native search}
after=${AFTER_PACKAGE:-$repo/build/package}
reps=${REPS:-3}
for p in "$before" "$after"; do
  [ -x "$p/velora" ] || { echo "no staged package at $p: run scripts/build.sh release" >&2; exit 1; }
done
[ -x /usr/bin/time ] || { echo "GNU time is missing: scripts/deps.sh installs it" >&2; exit 1; }

folders=()
for f in /usr /opt /etc /var; do [ -d "$f" ] && folders+=("$f"); done

out=$(mktemp -d /tmp/kavrin-bench-native-XXXXXX)
trap 'rm -rf "$out"' EXIT

# "<seconds> <peak KiB> <native records>" of one scan of a package.
measure() {
  local package=$1 records
  (cd "$package" && /usr/bin/time -v -o "$out/time.txt" ./velora kavrin -c sbom -f json -o "$out" -l 1 \
    -d "${folders[@]}" >"$out/terminal.txt" 2>&1)
  records=$({ grep -o '"metadataType": "NATIVE_BINARY"' "$out"/kavrin_*/sbom.json 2>/dev/null || true; } | wc -l)
  rm -rf "${out:?}"/kavrin_*
  awk -v n="$records" '/Elapsed \(wall clock\)/ { split($NF, t, ":"); s = (length(t) == 3) ? t[1] * 3600 + t[2] * 60 + t[3] : t[1] * 60 + t[2] }
       /Maximum resident set size/ { k = $NF }
       END { printf "%.2f %d %d\n", s, k, n }' "$out/time.txt"
}
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

measure "$before" >/dev/null
measure "$after" >/dev/null
bt=() br=() at=() ar=()
records=0
for _ in $(seq "$reps"); do
  read -r s k n < <(measure "$before"); bt+=("$s"); br+=("$k")
  read -r s k n < <(measure "$after"); at+=("$s"); ar+=("$k"); records=$n
done
b_time=$(median "${bt[@]}"); a_time=$(median "${at[@]}")
b_rss=$(median "${br[@]}"); a_rss=$(median "${ar[@]}")

mkdir -p "$repo/bench/results"
result="$repo/bench/results/native-scan-$(date +%Y%m%d).txt"
{
  echo "sbom -d ${folders[*]}, $(date -u '+%Y-%m-%d %H:%M:%S UTC'), $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), $(uname -r)"
  echo "before: $before   after: $after"
  echo "runs (s)        before: ${bt[*]}   after: ${at[*]}"
  echo "peak RSS (KiB)  before: ${br[*]}   after: ${ar[*]}"
  echo "native binary records (after): $records"
  awk -v bt="$b_time" -v at="$a_time" -v br="$b_rss" -v ar="$a_rss" 'BEGIN {
    printf "median time: %.2f s -> %.2f s (%.2fx, target <= 1.3x)\n", bt, at, at / bt
    printf "median peak RSS: %.1f MiB -> %.1f MiB (%+.1f MiB, target <= +16 MiB)\n", br / 1024, ar / 1024, (ar - br) / 1024 }'
} | tee "$result"
