#!/usr/bin/env bash
# The Java scan side by side with the plain tool chain.
#
#   bench/java_scan/run.sh [--scales "1 2 4"] [--work DIR] [--toolchain-all] [--keep] [--against PKG]
#
# Builds the optimised package and the corpus generator (build/bench), makes
# the corpus at every scale (kept in DIR between runs, default
# /tmp/kavrin-java-scan), and for each scale times
#   (a) velora kavrin -c sbom -f json -d <corpus>, with its peak resident memory;
# and at the first scale (every scale with --toolchain-all) also
#   (b) toolchain.sh: sha256sum and a full unzip/tar extraction of every
#       archive, nested ones in turn;
# and at every scale
#   (c) byte_floor: one process inflating every member of every archive in
#       memory (nested ones too) and hashing every file: the byte-work floor.
# (a) runs twice at the first scale, and the two sbom.json are compared
# without their random ids and time fields; with --against, a staged package
# of another build (an earlier commit, say) scans it too and its sbom.json is
# compared with this build's. --keep leaves the corpora in DIR.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

scales="1 2 4"
work=/tmp/kavrin-java-scan
toolchain_all=0
keep=0
against=""
while [ $# -gt 0 ]; do
  case "$1" in
    --scales) scales=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --toolchain-all) toolchain_all=1; shift ;;
    --keep) keep=1; shift ;;
    --against) against=$(cd "$2" && pwd); shift 2 ;;
    *) echo "usage: $0 [--scales \"1 2 4\"] [--work DIR] [--toolchain-all] [--keep] [--against PKG]" >&2; exit 2 ;;
  esac
done

scripts/deps.sh >&2
build=build/bench
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVRIN_TESTS=OFF -DKAVRIN_BENCH=ON \
  -DCMAKE_INSTALL_PREFIX="$root/$build/package" >/dev/null
cmake --build "$build" -j "${KAVRIN_JOBS:-$(nproc)}" >/dev/null
rm -rf "$build/package"
cmake --install "$build" >/dev/null
generator="$root/$build/bench/corpus/bench_corpus"
compare="$root/$build/bench/java_scan/sbom_compare"
floor="$root/$build/bench/java_scan/byte_floor"

mkdir -p "$work"
work="$(cd "$work" && pwd)"

# Seconds between two log lines of a scan, found by their message texts.
log_span() {  # <log> <first message> <second message>
  awk -v a="$2" -v b="$3" '
    function secs(line,   t) { t = substr(line, 13, 12); split(t, p, /[:,]/); return p[1]*3600 + p[2]*60 + p[3] + p[4]/1000 }
    index($0, a) && !s { s = secs($0) }
    index($0, b) { e = secs($0) }
    END { if (s == "" || e == "") print "?"; else printf "%.1f", e - s }' "$1"
}

# Reads the whole tree once so that every timed run starts from a warm cache.
warm() { find "$1" -type f -exec cat {} + >/dev/null; }

. "$root/bench/scanner_peak.sh"

# One timed scan by a fresh copy of a staged package (always at the same
# path, so that the documents of two runs can be compared); sets scan_wall,
# scan_hwm_kib (the scanner's peak), scan_rss_kib (the largest process of the
# run), scan_java, scan_host and scan_report (the report folder, moved to
# reports/<label>).
scan() {  # <corpus> <label> [package]
  local corpus=$1 label=$2 pkg="$work/pkg" log="$work/scan-$2.log"
  rm -rf "$pkg"
  cp -a "${3:-$root/$build/package}" "$pkg"
  warm "$corpus"
  timed_scanner "$work/time-$label.txt" "$log" "$pkg/velora" kavrin -c sbom -f json -d "$corpus" || {
    echo "scan failed, see $log" >&2
    exit 1
  }
  scan_hwm_kib=$scanner_hwm_kib
  read -r scan_wall scan_rss_kib <"$work/time-$label.txt"
  scan_java=$(log_span "$log" "Java software package start analysis." "Java software package end of analysis.")
  scan_host=$(log_span "$log" "Start parsing hardware info ..." "Parsing OS info succeed.")
  local made
  made=$(sed -n 's/^Json file is created successfully. The file is located in \(.*\)\/sbom.json.$/\1/p' "$log" | tail -1)
  mkdir -p "$work/reports"
  rm -rf "$work/reports/$label"
  mv "$made" "$work/reports/$label"
  scan_report="$work/reports/$label"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0 && a != "?") printf "%.2f", a / b; else print "?" }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }

echo "# Java scan benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
  "$(free -g | awk '/^Mem:/ { print $2 " GiB" }'), kernel $(uname -r), $(dpkg-query -W -f='.\n' 2>/dev/null | wc -l) packages installed," \
  "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo

first=""
declare -A java_time wall_time floor_time
for scale in $scales; do
  corpus="$work/corpus-$scale"
  if [ ! -f "$corpus.done" ]; then
    rm -rf "$corpus"
    start=$(date +%s.%N)
    "$generator" "$corpus" --scale "$scale" >"$corpus.done.tmp"
    echo "generated in $(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s" >>"$corpus.done.tmp"
    mv "$corpus.done.tmp" "$corpus.done"
  fi
  echo "## scale $scale: $(grep '^corpus:' "$corpus.done"), $(du -sh "$corpus" | cut -f1) on disk, $(tail -1 "$corpus.done")"

  scan "$corpus" "$scale-a"
  wall_time[$scale]=$scan_wall
  java_time[$scale]=$scan_java
  echo "(a) scan: ${scan_wall} s wall (Java analysis ${scan_java} s, hardware and OS inventory ${scan_host} s)," \
    "peak RSS $(mib "$scan_hwm_kib") MiB (largest process of the run $(mib "$scan_rss_kib") MiB)"

  warm "$corpus"
  /usr/bin/time -f '%e %M' -o "$work/time-$scale-c.txt" "$floor" "$corpus" >"$work/floor-$scale.log"
  read -r floor_wall floor_rss_kib <"$work/time-$scale-c.txt"
  floor_time[$scale]=$floor_wall
  echo "(c) byte-work floor: ${floor_wall} s wall, peak RSS $(mib "$floor_rss_kib") MiB ($(cat "$work/floor-$scale.log"))"
  echo "ratio a/c: $(ratio "$scan_wall" "$floor_wall") (Java analysis alone / c: $(ratio "$scan_java" "$floor_wall"))"

  if [ -z "$first" ] || [ "$toolchain_all" = 1 ]; then
    rm -rf "$work/scratch"
    warm "$corpus"
    /usr/bin/time -f '%e' -o "$work/time-$scale-b.txt" bench/java_scan/toolchain.sh "$corpus" "$work/scratch" >"$work/toolchain-$scale.log"
    rm -rf "$work/scratch"
    chain=$(cat "$work/time-$scale-b.txt")
    echo "(b) tool chain: ${chain} s wall ($(cat "$work/toolchain-$scale.log"))"
    echo "ratio a/b: $(ratio "$scan_wall" "$chain") (Java analysis alone / b: $(ratio "$scan_java" "$chain"))"
  fi

  if [ -z "$first" ]; then
    first=$scale
    report_a=$scan_report
    scan "$corpus" "$scale-a2"
    echo "(a) again: ${scan_wall} s wall (Java analysis ${scan_java} s), peak RSS $(mib "$scan_hwm_kib") MiB"
    "$compare" "$report_a/sbom.json" "$scan_report/sbom.json" || true
    if [ -n "$against" ]; then
      scan "$corpus" "$scale-against" "$against"
      echo "(a) by $against: ${scan_wall} s wall (Java analysis ${scan_java} s), peak RSS $(mib "$scan_hwm_kib") MiB"
      "$compare" "$scan_report/sbom.json" "$report_a/sbom.json" || true
    fi
  fi
  echo
done

echo "## growth against scale $first"
for scale in $scales; do
  [ "$scale" = "$first" ] && continue
  factor=$(awk -v s="$scale" -v f="$first" 'BEGIN { printf "%g", s / f }')
  echo "${factor}x corpus: $(ratio "${wall_time[$scale]}" "${wall_time[$first]}")x wall time," \
    "$(ratio "${java_time[$scale]}" "${java_time[$first]}")x Java analysis time," \
    "$(ratio "${floor_time[$scale]}" "${floor_time[$first]}")x byte-work floor"
done

rm -rf "$work/pkg"
if [ "$keep" = 0 ]; then
  rm -rf "$work/reports"
  for scale in $scales; do rm -rf "$work/corpus-$scale" "$work/corpus-$scale.done"; done
fi
