# Sourced by the benchmark drivers: runs the package's velora under GNU time
# and follows the scanner it starts (time -> velora -> scanner), keeping the
# scanner's own peak resident memory from its status while it runs. GNU time
# reports the largest process of the whole tree, which may be one of the
# programs the scanner starts (nm, dpkg).
#   timed_scanner <time file> <log> <command ...>
# Sets scanner_hwm_kib; returns the command's status. The time file holds
# "<wall seconds> <largest process KiB>". With taskset_cpus set, the whole
# tree runs on those cores (taskset execs time, so the chain stays the same).
timed_scanner() {
  local times=$1 log=$2
  shift 2
  local pin=()
  [ -z "${taskset_cpus:-}" ] || pin=(taskset -c "$taskset_cpus")
  "${pin[@]}" /usr/bin/time -f '%e %M' -o "$times" "$@" >"$log" 2>&1 &
  local timer=$! host="" scanner="" key value rest
  scanner_hwm_kib=0
  while kill -0 "$timer" 2>/dev/null; do
    [ -n "$host" ] || host=$(pgrep -P "$timer" | head -1 || true)
    [ -z "$host" ] || [ -n "$scanner" ] || scanner=$(pgrep -P "$host" | head -1 || true)
    if [ -n "$scanner" ]; then
      while read -r key value rest; do
        [ "$key" = VmHWM: ] && scanner_hwm_kib=$value
      done 2>/dev/null <"/proc/$scanner/status" || true
    fi
    sleep 0.05
  done
  wait "$timer"
}
