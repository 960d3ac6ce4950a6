#!/usr/bin/env bash
# The Java scan side by side with the plain tool chain and the byte-work floor.
#
#   bench/java_scan/run.sh [--scales "1 2 4"] [--cores "2 all"] [--runs N] [--work DIR] [--keep] [--against PKG]
#
# Builds the optimised package and the corpus generator (build/bench), makes
# the corpus at every scale (kept in DIR between runs, default
# /tmp/kavrin-java-scan), and for each scale and each core count C (the first
# C cores this shell may use, pinned with taskset; "all" is every one of them)
# times, N times each (default 3), giving the median:
#   (a) velora kavrin -c sbom -f json -d <corpus>, with its peak resident
#       memory; its pool has one worker per core it may use, so C workers;
#   (c) byte_floor --processes C: C processes inflating every member of every
#       archive in memory (nested ones too) and hashing every file, the files
#       dealt out biggest first; its wall time, that of the slowest process,
#       is the byte-work floor on C cores;
# and once per scale, on the last core count,
#   (b) toolchain.sh: sha256sum and a full unzip/tar extraction of every
#       archive, nested ones in turn.
# At the first scale the sbom.json of two runs of (a) are compared without
# their random ids and time fields; with --against, a staged package of
# another build (an earlier commit, say) scans it too and its sbom.json is
# compared with this build's. --keep leaves the corpora in DIR.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

scales="1 2 4"
cores_list="2 all"
runs=3
work=/tmp/kavrin-java-scan
keep=0
against=""
usage() { echo "usage: $0 [--scales \"1 2 4\"] [--cores \"2 all\"] [--runs N] [--work DIR] [--keep] [--against PKG]" >&2; exit 2; }
while [ $# -gt 0 ]; do
  case "$1" in
    --scales) scales=$2; shift 2 ;;
    --cores) cores_list=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --work) work=$2; shift 2 ;;
    --toolchain-all) shift ;;  # the tool chain now runs at every scale
    --keep) keep=1; shift ;;
    --against) against=$(cd "$2" && pwd); shift 2 ;;
    *) usage ;;
  esac
done
case "$runs" in '' | *[!0-9]* | 0) usage ;; esac

# The cores this shell may run on, one number a line.
allowed_cores() {
  local part from to
  for part in $(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' /proc/self/status | tr ',' ' '); do
    from=${part%-*}
    to=${part#*-}
    seq "$from" "$to"
  done
}
mapfile -t allowed < <(allowed_cores)
# The taskset list of the first <count> allowed cores ("all": every one).
core_set() {  # <count|all>
  local count=$1
  [ "$count" = all ] && count=${#allowed[@]}
  case "$count" in '' | *[!0-9]* | 0) echo "bad core count: $1" >&2; exit 2 ;; esac
  if [ "$count" -gt "${#allowed[@]}" ]; then
    echo "only ${#allowed[@]} cores available, $count asked" >&2
    exit 2
  fi
  local IFS=,
  echo "${allowed[*]:0:$count}"
}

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
    END { if (s == "" || e == "") print "?"; else printf "%.2f", e - s }' "$1"
}

# Reads the whole tree once so that every timed run starts from a warm cache.
warm() { find "$1" -type f -exec cat {} + >/dev/null; }

. "$root/bench/scanner_peak.sh"

# One timed scan, on the given cores, by a fresh copy of a staged package (always at the same
# path, so that the documents of two runs can be compared); sets scan_wall,
# scan_hwm_kib (the scanner's peak), scan_rss_kib (the largest process of the
# run), scan_java, scan_host and scan_report (the report folder, moved to
# reports/<label>).
scan() {  # <corpus> <label> <cores> [package]
  local corpus=$1 label=$2 cpus=$3 pkg="$work/pkg" log="$work/scan-$2.log"
  rm -rf "$pkg"
  cp -a "${4:-$root/$build/package}" "$pkg"
  warm "$corpus"
  taskset_cpus="$cpus" timed_scanner "$work/time-$label.txt" "$log" "$pkg/velora" kavrin -c sbom -f json -d "$corpus" || {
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
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "?"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
loadavg() { cut -d' ' -f1-3 /proc/loadavg; }

echo "# Java scan benchmark, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(nproc) cores, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)," \
  "$(free -g | awk '/^Mem:/ { print $2 " GiB" }'), kernel $(uname -r), $(dpkg-query -W -f='.\n' 2>/dev/null | wc -l) packages installed," \
  "load average $(loadavg)"
echo "cores: $cores_list; $runs runs of each timing, medians"
echo

first=""
declare -A java_time wall_time floor_time summary
last_cores=""
for c in $cores_list; do last_cores=$c; done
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

  for c in $cores_list; do
    cpus=$(core_set "$c")
    count=$(tr ',' '\n' <<<"$cpus" | wc -l)
    echo "### $count cores (taskset -c $cpus), load average $(loadavg)"
    walls=() javas=() hosts=() hwms=() floors=() reports=()
    for run in $(seq 1 "$runs"); do
      scan "$corpus" "$scale-$count-$run" "$cpus"
      walls+=("$scan_wall") javas+=("$scan_java") hosts+=("$scan_host") hwms+=("$scan_hwm_kib") reports+=("$scan_report")
      echo "(a) run $run: ${scan_wall} s wall (Java analysis ${scan_java} s, hardware and OS inventory ${scan_host} s)," \
        "peak RSS $(mib "$scan_hwm_kib") MiB (largest process of the run $(mib "$scan_rss_kib") MiB), load average $(loadavg)"

      warm "$corpus"
      taskset -c "$cpus" /usr/bin/time -f '%e %M' -o "$work/time-$scale-$count-c.txt" \
        "$floor" "$corpus" --processes "$count" >"$work/floor-$scale-$count.log"
      read -r floor_wall floor_rss_kib <"$work/time-$scale-$count-c.txt"
      floors+=("$floor_wall")
      echo "(c) run $run: byte-work floor on $count processes ${floor_wall} s wall, peak RSS $(mib "$floor_rss_kib") MiB each at most" \
        "($(cat "$work/floor-$scale-$count.log"))"
    done
    w=$(median "${walls[@]}") j=$(median "${javas[@]}") h=$(median "${hosts[@]}") f=$(median "${floors[@]}")
    m=$(median "${hwms[@]}")
    wall_time[$scale,$count]=$w java_time[$scale,$count]=$j floor_time[$scale,$count]=$f
    echo "medians: (a) ${w} s wall, Java analysis ${j} s, hardware and OS inventory ${h} s, peak RSS $(mib "$m") MiB" \
      "(runs: $(for k in "${hwms[@]}"; do printf '%s ' "$(mib "$k")"; done)MiB); (c) ${f} s"
    echo "Java analysis / $count-core floor: $(ratio "$j" "$f") (whole scan / $count-core floor: $(ratio "$w" "$f"))"
    summary[$scale,$count]="| ${scale}x | $count | $w s | $j s | $f s | $(ratio "$j" "$f") | $(mib "$m") MiB |"

    if [ -z "$first" ]; then
      first=$scale
      if [ "${#reports[@]}" -lt 2 ]; then
        scan "$corpus" "$scale-again" "$cpus"
        reports+=("$scan_report")
      fi
      echo "sbom.json of runs 1 and 2 compared:"
      "$compare" "${reports[0]}/sbom.json" "${reports[1]}/sbom.json" || true
      if [ -n "$against" ]; then
        scan "$corpus" "$scale-against" "$cpus" "$against"
        echo "(a) by $against: ${scan_wall} s wall (Java analysis ${scan_java} s), peak RSS $(mib "$scan_hwm_kib") MiB"
        "$compare" "$scan_report/sbom.json" "${reports[0]}/sbom.json" || true
      fi
    fi
  done

  cpus=$(core_set "$last_cores")
  rm -rf "$work/scratch"
  warm "$corpus"
  taskset -c "$cpus" /usr/bin/time -f '%e' -o "$work/time-$scale-b.txt" \
    bench/java_scan/toolchain.sh "$corpus" "$work/scratch" >"$work/toolchain-$scale.log"
  rm -rf "$work/scratch"
  chain=$(cat "$work/time-$scale-b.txt")
  echo "(b) tool chain (taskset -c $cpus): ${chain} s wall ($(cat "$work/toolchain-$scale.log"))"
  count=$(tr ',' '\n' <<<"$cpus" | wc -l)
  echo "ratio a/b on $count cores: $(ratio "${wall_time[$scale,$count]}" "$chain")" \
    "(Java analysis alone / b: $(ratio "${java_time[$scale,$count]}" "$chain"))"
  echo
done

echo "## summary (medians), load average $(loadavg) at the end"
echo "| corpus | cores | (a) wall | Java analysis | N-core floor | Java / floor | peak RSS |"
echo "|---|---|---|---|---|---|---|"
for scale in $scales; do
  for c in $cores_list; do
    count=$(tr ',' '\n' <<<"$(core_set "$c")" | wc -l)
    echo "${summary[$scale,$count]}"
  done
done
echo
echo "## growth against scale $first"
for scale in $scales; do
  [ "$scale" = "$first" ] && continue
  factor=$(awk -v s="$scale" -v f="$first" 'BEGIN { printf "%g", s / f }')
  for c in $cores_list; do
    count=$(tr ',' '\n' <<<"$(core_set "$c")" | wc -l)
    echo "${factor}x corpus on $count cores: $(ratio "${wall_time[$scale,$count]}" "${wall_time[$first,$count]}")x wall time," \
      "$(ratio "${java_time[$scale,$count]}" "${java_time[$first,$count]}")x Java analysis time," \
      "$(ratio "${floor_time[$scale,$count]}" "${floor_time[$first,$count]}")x byte-work floor"
  done
done
set -- $cores_list
if [ $# -ge 2 ]; then
  low=$(tr ',' '\n' <<<"$(core_set "$1")" | wc -l)
  high=$(tr ',' '\n' <<<"$(core_set "${!#}")" | wc -l)
  echo
  echo "## speed-up from $low to $high cores"
  for scale in $scales; do
    echo "${scale}x corpus: Java analysis $(ratio "${java_time[$scale,$low]}" "${java_time[$scale,$high]}")x," \
      "byte-work floor $(ratio "${floor_time[$scale,$low]}" "${floor_time[$scale,$high]}")x"
  done
fi

rm -rf "$work/pkg"
if [ "$keep" = 0 ]; then
  rm -rf "$work/reports"
  for scale in $scales; do rm -rf "$work/corpus-$scale" "$work/corpus-$scale.done"; done
fi
