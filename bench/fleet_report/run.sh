#!/usr/bin/env bash
# The fleet report over generated report zips.
#
#   bench/fleet_report/run.sh [--hosts "50 1000"] [--work DIR] [--keep]
#
# Builds the optimised package and the fleet generator (build/bench), makes a
# fleet folder of N synthetic report zips for every N (kept in DIR between
# runs, default /tmp/kavrin-fleet-report), and for each N times
#   (a) velora kavrin -c fleet -d <fleet> -o <out>, default jobs, with the
#       scanner's peak resident memory;
#   (b) the same with -j 1;
#   (c) make_fleet --floor: one thread inflating every member of every zip in
#       memory, the byte-work floor.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

counts="50 1000"
work=/tmp/kavrin-fleet-report
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --hosts) counts=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--hosts \"50 1000\"] [--work DIR] [--keep]" >&2; exit 2 ;;
  esac
done

build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVRIN_TESTS=OFF -DKAVRIN_BENCH=ON \
  -DCMAKE_INSTALL_PREFIX="$root/$build/package" >/dev/null
# Only the package and the generator: the other benchmarks are not needed here.
cmake --build "$build" -j "${KAVRIN_JOBS:-$(nproc)}" --target kavrin kavrin_launcher velora tresor_link make_fleet >/dev/null
rm -rf "$build/package"
cmake --install "$build" >/dev/null
generator="$root/$build/bench/fleet_report/make_fleet"
mkdir -p "$work"
work="$(cd "$work" && pwd)"

. "$root/bench/scanner_peak.sh"
warm() { find "$1" -type f -exec cat {} + >/dev/null; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

# One timed fleet report; sets run_wall and run_hwm_kib (the scanner's own peak).
fleet() {  # <fleet folder> <label> [more words]
  local folder=$1 label=$2 out="$work/out-$2" log="$work/run-$2.log"
  shift 2
  rm -rf "$out"
  mkdir -p "$out"
  warm "$folder"
  timed_scanner "$work/time-$label.txt" "$log" "$root/$build/package/velora" kavrin -c fleet -d "$folder" \
    -o "$out" "$@" || { echo "fleet report failed, see $log" >&2; exit 1; }
  run_hwm_kib=$scanner_hwm_kib
  read -r run_wall _ <"$work/time-$label.txt"
}

echo "# Fleet report benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
  "$(free -g | awk '/^Mem:/ { print $2 " GiB" }'), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| hosts | zips (MiB) | members inflated (MiB) | components | distinct | fleet report | peak RSS | -j 1 | -j 1 peak RSS | byte floor (1 thread) | fleet.html (MiB) | fleet.json (MiB) |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|"
for n in $counts; do
  folder="$work/fleet-$n"
  if [ ! -f "$folder.done" ]; then
    rm -rf "$folder"
    "$generator" "$folder" "$n" 1
    touch "$folder.done"
  fi
  zips=$(du -sm "$folder" | cut -f1)
  warm "$folder"
  floor_start=$(date +%s.%N)
  floor_text=$("$generator" --floor "$folder")
  floor_wall=$(awk -v s="$floor_start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }')
  inflated=$(awk '{ printf "%.0f", $3 / 1048576 }' <<<"$floor_text")
  fleet "$folder" "$n"
  wall=$run_wall hwm=$run_hwm_kib
  fleet "$folder" "$n-j1" -j 1
  wall1=$run_wall hwm1=$run_hwm_kib
  out="$work/out-$n"
  read -r records distinct < <(python3 -c '
import json, sys
d = json.load(open(sys.argv[1], encoding="utf-8-sig"))
print(sum(sum(h["counts"].values()) for h in d["hosts"]), len(d["components"]))' "$out/fleet.json")
  echo "| $n | $zips | $inflated | $records | $distinct | ${wall} s | $(mib "$hwm") MiB | ${wall1} s | $(mib "$hwm1") MiB | ${floor_wall} s | $(du -m "$out/fleet.html" | cut -f1) | $(du -m "$out/fleet.json" | cut -f1) |"
done
[ "$keep" = 1 ] || rm -rf "$work"/fleet-* "$work"/out-*
