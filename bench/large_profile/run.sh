#!/usr/bin/env bash
# Peak memory of a scan of a jar holding a configuration member far over the
# readers' bound, against the same scan without that member.
#
#   bench/large_profile/run.sh [--size BYTES] [--work DIR] [--no-build] [--keep]
#
# Builds the optimised package (scripts/build.sh release) unless --no-build,
# writes two folders below DIR (default /tmp/kavrin-large-profile), each with
# one app.jar (make_jar.py): "with" also holds a properties member of BYTES
# (default 3 GiB), "without" does not. Each folder is scanned with
#   velora kavrin -c sbom -f json -d <folder>
# under GNU time (/usr/bin/time -v), and its peak resident memory, wall time
# and the failure entry of the member are printed. --keep leaves DIR.
# KAVRIN_BENCH_PACKAGE: another staged package to run (default build/package).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

size=$((3 * 1024 * 1024 * 1024))
work=/tmp/kavrin-large-profile
build=1
keep=0
while [ $# -gt 0 ]; do
  case "$1" in
    --size) size=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --no-build) build=0; shift ;;
    --keep) keep=1; shift ;;
    *) echo "usage: $0 [--size BYTES] [--work DIR] [--no-build] [--keep]" >&2; exit 2 ;;
  esac
done

[ "$build" = 1 ] && KAVRIN_JOBS=${KAVRIN_JOBS:-4} scripts/build.sh release >&2
velora="${KAVRIN_BENCH_PACKAGE:-$root/build/package}/velora"
[ -x "$velora" ] || { echo "no staged package at build/package" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/with" "$work/without" "$work/out"
[ "$keep" = 1 ] || trap 'rm -rf "$work"' EXIT
python3 bench/large_profile/make_jar.py "$work/without/app.jar"
python3 bench/large_profile/make_jar.py "$work/with/app.jar" --properties-bytes "$size"
echo "jar with the member: $(stat -c %s "$work/with/app.jar") bytes (member of $size bytes)"

scan() {
  local name=$1 out="$work/out/$1"
  mkdir -p "$out"
  /usr/bin/time -v -o "$work/$name.time" "$velora" kavrin -c sbom -f json -d "$work/$name" -o "$out" \
    >"$work/$name.log" 2>&1
  local rss wall
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$work/$name.time")
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$work/$name.time")
  echo "$name: peak RSS ${rss} KiB, wall ${wall}"
  local report
  report=$(find "$out" -name exception_info.json | head -1)
  [ -n "$report" ] && grep -o '"[^"]*application.properties[^}]*' "$report" | head -1 || true
  eval "rss_$name=$rss"
}

scan without
scan with
echo "difference: $(( (rss_with - rss_without) )) KiB ($(( (rss_with - rss_without) / 1024 )) MiB)"
