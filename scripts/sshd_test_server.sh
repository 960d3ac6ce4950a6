#!/usr/bin/env bash
# A private OpenSSH server with a user of its own, standing in for one remote
# server of a multi-node test.
#
#   scripts/sshd_test_server.sh start <folder> <address> [<port>]
#       Creates <folder> (which must not exist yet), a host key in it and a
#       dedicated user (a fresh name, a random password, a home under /home),
#       and starts /usr/sbin/sshd -D with its own configuration on a free
#       port of <address> (127.0.0.2, 127.0.0.3 ...), or on <port> when given
#       (many servers on distinct addresses can share one port, as a fleet's
#       hosts do). The server runs in a
#       process namespace of its own, so that what its user starts is all the
#       process list there shows, as on a separate machine. Writes "port",
#       "user" and "password" (0600) into <folder> and prints the port.
#       Everything stops, and the user is removed, when the process that
#       started the script (or KAVRIN_SSHD_OWNER, a pid; "none" for no such
#       watch) ends.
#   scripts/sshd_test_server.sh stop <folder>
#       Stops that server, ends the user's processes, removes the user with
#       its home and removes <folder>.
#
# No system service or system configuration is touched; the test needs root
# (it adds users).
set -euo pipefail

die() {
  echo "sshd_test_server: $*" >&2
  exit 1
}

usage() { die "usage: $0 start <folder> <address> [<port>] | stop <folder>"; }

alive() {
  [ -n "$1" ] && [ -d "/proc/$1" ] && ! grep -q '^State:[[:space:]]*Z' "/proc/$1/status" 2>/dev/null
}

answers() {
  timeout 2 bash -c "exec 3<>/dev/tcp/$1/$2" 2>/dev/null
}

# Ends what the user runs, process by process, then removes the user.
remove_user() {
  local user=$1
  id "$user" >/dev/null 2>&1 || return 0
  local pid
  for _ in 1 2 3; do
    for pid in $(ps -o pid= -u "$user" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
  done
  userdel -r "$user" >/dev/null 2>&1 || userdel "$user" >/dev/null 2>&1 || true
  rm -rf "/home/$user"
}

stop_server() {
  local folder=$1
  local pid=""
  [ -r "$folder/server.pid" ] && pid=$(cat "$folder/server.pid")
  if alive "$pid"; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      alive "$pid" || break
      sleep 0.1
    done
    if alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  fi
}

start() {
  local folder=$1 address=$2 fixed_port=${3:-}
  [ -z "$fixed_port" ] || [[ "$fixed_port" =~ ^[1-9][0-9]{0,4}$ ]] || die "invalid port: $fixed_port"
  # The server and the watcher outlive this script: descriptors inherited
  # from whoever started it would keep its output from ending.
  local fd
  for fd in $(ls /proc/$$/fd); do
    [ "$fd" -gt 2 ] && eval "exec $fd>&-" 2>/dev/null
  done
  [ "$(id -u)" -eq 0 ] || die "must run as root (it adds a user)"
  [ -e "$folder" ] && die "$folder already exists"
  [ -x /usr/sbin/sshd ] || die "/usr/sbin/sshd not found (scripts/deps.sh installs openssh-server)"
  mkdir -p "$(dirname "$folder")"
  mkdir -m 700 "$folder"
  folder=$(cd "$folder" && pwd)
  # sshd insists on its privilege-separation folder.
  [ -d /run/sshd ] || mkdir -m 755 /run/sshd

  ssh-keygen -q -t ed25519 -N '' -C kavrin-test -f "$folder/host_key" >/dev/null

  local user password
  user="kvt$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')"
  password=$(od -An -N12 -tx1 /dev/urandom | tr -d ' \n')
  useradd -m -s /bin/sh "$user" >/dev/null || die "useradd $user failed"
  echo "$user" >"$folder/user"
  echo "$user:$password" | chpasswd || { remove_user "$user"; die "chpasswd failed"; }
  (umask 077 && printf '%s' "$password" >"$folder/password")

  local owner=${KAVRIN_SSHD_OWNER:-$PPID}
  local port pid ready attempt
  for attempt in $(seq 1 20); do
    port=${fixed_port:-$((20000 + (RANDOM * 32768 + RANDOM) % 40000))}
    cat >"$folder/sshd_config" <<EOF
Port $port
ListenAddress $address
HostKey $folder/host_key
PidFile none
UsePAM no
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin no
AllowUsers $user
AllowAgentForwarding no
AllowTcpForwarding no
X11Forwarding no
Subsystem sftp internal-sftp
MaxStartups 100:30:200
MaxSessions 50
LogLevel VERBOSE
EOF
    : >"$folder/sshd.log"
    setsid unshare --pid --fork --mount-proc --kill-child=KILL \
      /usr/sbin/sshd -D -e -f "$folder/sshd_config" </dev/null >/dev/null 2>"$folder/sshd.log" &
    pid=$!
    ready=no
    for _ in $(seq 1 100); do
      alive "$pid" || break
      if answers "$address" "$port"; then
        ready=yes
        break
      fi
      sleep 0.1
    done
    [ "$ready" = yes ] && break
    stop_server_pid "$pid"
    [ -z "$fixed_port" ] && grep -q -i 'address already in use' "$folder/sshd.log" && continue
    cat "$folder/sshd.log" >&2
    remove_user "$user"
    die "sshd did not start"
  done
  [ "$ready" = yes ] || { remove_user "$user"; die "no free port found"; }
  echo "$pid" >"$folder/server.pid"
  echo "$port" >"$folder/port"

  # Stops everything when the owner ends without stopping it; in a session
  # of its own, so that killing this script's process group spares it.
  if [ "$owner" != none ]; then
    setsid "$0" watch "$folder" "$owner" </dev/null >/dev/null 2>&1 &
  fi
  echo "$port"
}

stop_server_pid() {
  local pid=$1
  if alive "$pid"; then kill -KILL "$pid" 2>/dev/null || true; fi
  wait "$pid" 2>/dev/null || true
}

stop() {
  local folder=$1
  [ -d "$folder" ] || return 0
  stop_server "$folder"
  [ -r "$folder/user" ] && remove_user "$(cat "$folder/user")"
  rm -rf "$folder"
}

watch() {
  local folder=$1 owner=$2
  tail --pid="$owner" -f /dev/null 2>/dev/null || true
  [ -e "$folder/server.pid" ] && stop "$folder"
  return 0
}

[ $# -ge 2 ] || usage
case "$1" in
  start) [ $# -eq 3 ] || [ $# -eq 4 ] || usage; start "$2" "$3" "${4:-}" ;;
  stop) stop "$2" ;;
  watch) [ $# -eq 3 ] || usage; watch "$2" "$3" ;;
  *) usage ;;
esac
