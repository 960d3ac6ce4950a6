#!/usr/bin/env bash
# A private MariaDB server for the tests, on a loopback port of its own.
#
#   scripts/mariadb_test_server.sh start <folder> [file.sql ...]
#       Creates <folder> (which must not exist yet), initialises a data folder
#       in it, starts mariadbd on 127.0.0.1 with its socket, pid file, error
#       log and general query log in <folder>, waits (bounded) until it
#       answers, loads the SQL files as root through the socket, writes the
#       port into <folder>/port and prints it.
#       KAVRIN_MARIADB_PORT picks the port; otherwise free ports are tried.
#       The server stops by itself when the process that started the script
#       (or KAVRIN_MARIADB_OWNER, a pid; "none" for no such watch) ends, so a
#       test that dies cannot leave it running.
#   scripts/mariadb_test_server.sh stop <folder>
#       Stops that server (bounded wait, then SIGKILL) and removes <folder>.
#
# No system service, configuration file or system folder is touched: every
# program runs with --no-defaults and keeps its files in <folder>.
set -euo pipefail

die() {
  echo "mariadb_test_server: $*" >&2
  exit 1
}

usage() { die "usage: $0 start <folder> [file.sql ...] | stop <folder>"; }

# Alive and not a zombie waiting for a parent that never reaps it.
alive() {
  [ -n "$1" ] && [ -d "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

client() {
  local folder=$1
  shift
  mariadb --no-defaults --protocol=socket --socket="$folder/mysqld.sock" --user=root "$@"
}

run_as=()
if [ "$(id -u)" -eq 0 ]; then run_as=(--user=root); fi

# Small buffers and logs: the tests hold a few kilobytes.
server_options=(
  --lower-case-table-names=0
  --skip-name-resolve
  --innodb-buffer-pool-size=16M
  --innodb-log-file-size=4M
)

start() {
  local folder=$1
  shift
  [ -e "$folder" ] && die "$folder already exists"
  for sql in "$@"; do [ -r "$sql" ] || die "cannot read $sql"; done
  command -v mariadbd >/dev/null || PATH="$PATH:/usr/sbin"
  command -v mariadbd >/dev/null || die "mariadbd not found (scripts/deps.sh installs it)"
  # Only its owner reaches the socket, where root needs no password.
  mkdir -p "$(dirname "$folder")"
  mkdir -m 700 "$folder"
  folder=$(cd "$folder" && pwd)
  local data="$folder/data"
  # Servers bootstrapped side by side must not share /tmp for their
  # temporary tables: their names can collide.
  mkdir -m 700 "$folder/tmp"

  if ! timeout 180 mariadb-install-db --no-defaults "${run_as[@]}" --datadir="$data" --tmpdir="$folder/tmp" \
      --auth-root-authentication-method=normal --skip-test-db \
      "${server_options[@]}" >"$folder/install.log" 2>&1; then
    cat "$folder/install.log" >&2
    die "mariadb-install-db failed"
  fi

  local owner=${KAVRIN_MARIADB_OWNER:-$PPID}
  local attempt port pid ready
  for attempt in $(seq 1 20); do
    port=${KAVRIN_MARIADB_PORT:-$((20000 + (RANDOM * 32768 + RANDOM) % 40000))}
    : >"$folder/error.log"
    # Its own session and no inherited descriptors: whoever reads this
    # script's output must see it end.
    setsid mariadbd --no-defaults "${run_as[@]}" --datadir="$data" --tmpdir="$folder/tmp" \
      --port="$port" --bind-address=127.0.0.1 --skip-networking=0 \
      --socket="$folder/mysqld.sock" --pid-file="$folder/mysqld.pid" \
      --log-error="$folder/error.log" --general-log=1 --general-log-file="$folder/general.log" \
      "${server_options[@]}" </dev/null >/dev/null 2>&1 &
    pid=$!
    ready=no
    for _ in $(seq 1 600); do
      if ! alive "$pid"; then break; fi
      if client "$folder" --connect-timeout=2 -e 'SELECT 1' >/dev/null 2>&1; then
        ready=yes
        break
      fi
      sleep 0.1
    done
    if [ "$ready" = yes ]; then break; fi
    if alive "$pid"; then
      kill -KILL "$pid" 2>/dev/null || true
      cat "$folder/error.log" >&2
      die "mariadbd did not answer within 60 seconds"
    fi
    if [ -z "${KAVRIN_MARIADB_PORT:-}" ] && grep -q -i -E 'address already in use|bind on tcp/ip port' "$folder/error.log"; then
      continue  # someone else holds that port: try another
    fi
    cat "$folder/error.log" >&2
    die "mariadbd ended at start"
  done
  [ "$ready" = yes ] || die "no free port found"
  echo "$pid" >"$folder/server.pid"
  echo "$port" >"$folder/port"

  if [ "$owner" != none ]; then
    # Stops the server when its owner ends without stopping it.
    (
      tail --pid="$owner" -f /dev/null 2>/dev/null || true
      if [ -e "$folder/server.pid" ] && alive "$pid"; then kill -TERM "$pid" 2>/dev/null || true; fi
    ) </dev/null >/dev/null 2>&1 &
    disown $! 2>/dev/null || true
  fi

  # Root only through the socket.
  client "$folder" -e "DROP USER IF EXISTS 'root'@'127.0.0.1', 'root'@'::1', 'root'@'$(uname -n)'" ||
    die "cannot remove root's network accounts"
  for sql in "$@"; do
    if ! client "$folder" <"$sql" >"$folder/load.log" 2>&1; then
      cat "$folder/load.log" >&2
      stop "$folder"
      die "loading $sql failed"
    fi
  done
  echo "$port"
}

stop() {
  local folder=$1
  [ -d "$folder" ] || return 0
  local pid=""
  [ -r "$folder/server.pid" ] && pid=$(cat "$folder/server.pid")
  if alive "$pid"; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 600); do
      alive "$pid" || break
      sleep 0.1
    done
    if alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  fi
  rm -rf "$folder"
}

[ $# -ge 2 ] || usage
case "$1" in
  start) shift; start "$@" ;;
  stop) stop "$2" ;;
  *) usage ;;
esac
