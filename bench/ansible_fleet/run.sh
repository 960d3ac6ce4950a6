#!/usr/bin/env bash
# Wall time of the package's Ansible playbook against N private sshd's
# (scripts/sshd_test_server.sh) on distinct loopback addresses that share
# one port, each host scanning a small tree (command=sbom).
#
#   bench/ansible_fleet/run.sh [<package folder>]     (root; N=5,20,50 by default)
#
#   SIZES="5 20 50"   the fleet sizes
#   FORKS=50          Ansible's forks (hosts worked on at once)
#   PORT=2222         the port every server listens on
#
# The package folder defaults to build/package (the staged package; a
# Release build measures what users run). Each size starts its servers,
# runs the playbook once, checks that every host is listed ok in hosts.json
# with one report zip, and stops the servers; everything is removed at the
# end. Figures go to bench/results/ansible-fleet-forks<forks>-<date>.txt.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
package=$(cd "${1:-$repo/build/package}" && pwd)
sizes=${SIZES:-5 20 50}
forks=${FORKS:-50}
port=${PORT:-2222}
server_script=$repo/scripts/sshd_test_server.sh

[ "$(id -u)" -eq 0 ] || { echo "run as root (the servers add users)" >&2; exit 1; }
[ -f "$package/kavrin/ansible/scan.yml" ] || { echo "$package holds no kavrin/ansible/scan.yml" >&2; exit 1; }
command -v ansible-playbook >/dev/null || { echo "ansible-playbook not found (scripts/deps.sh)" >&2; exit 1; }

work=$(mktemp -d /tmp/kavrin-bench-fleet-XXXXXX)
chmod 755 "$work"
servers=()
stop_servers() {
  local s
  for s in "${servers[@]}"; do "$server_script" stop "$s" || true; done
  servers=()
}
trap 'stop_servers; rm -rf "$work"' EXIT

ssh-keygen -q -t ed25519 -N '' -C bench -f "$work/key"
mkdir -p "$work/tree/app"
echo tiny >"$work/tree/app/readme.txt"
chmod -R a+rX "$work/tree"

results=$repo/bench/results/ansible-fleet-forks$forks-$(date +%Y%m%d).txt
mkdir -p "$(dirname "$results")"
{
  echo "# ansible-playbook kavrin/ansible/scan.yml, command=sbom of a one-file tree per host"
  echo "# $(ansible-playbook --version | head -1), forks $forks, $(nproc) cores, package $package ($(du -sh "$package" | cut -f1))"
  echo "# hosts  wall_s  per_host_s"
} | tee "$results"

for n in $sizes; do
  inventory=$work/inventory-$n.ini
  : >"$work/known_hosts"
  {
    echo "[fleet]"
    for i in $(seq 1 "$n"); do
      address=127.0.3.$i
      folder=$work/server-$n-$i
      "$server_script" start "$folder" "$address" "$port" >/dev/null
      servers+=("$folder")
      user=$(cat "$folder/user")
      install -d -m 700 -o "$user" -g "$user" "/home/$user/.ssh"
      install -m 600 -o "$user" -g "$user" "$work/key.pub" "/home/$user/.ssh/authorized_keys"
      echo "[$address]:$port $(cat "$folder/host_key.pub")" >>"$work/known_hosts"
      echo "$address:$port ansible_user=$user"
    done
    echo "[fleet:vars]"
    echo "ansible_ssh_private_key_file=$work/key"
    echo "ansible_ssh_common_args='-o UserKnownHostsFile=$work/known_hosts -o StrictHostKeyChecking=yes'"
    echo "ansible_python_interpreter=/usr/bin/python3"
  } >"$inventory"

  fleet=$work/fleet-$n
  start=$(date +%s%N)
  status=0
  (cd "$work" && HOME=$work SSH_AUTH_SOCK='' ANSIBLE_NOCOLOR=1 timeout 1800 \
    ansible-playbook -i "$inventory" -f "$forks" "$package/kavrin/ansible/scan.yml" \
    -e "command=sbom directories=$work/tree scan_poll=2 fleet_dir=$fleet" >"$work/run-$n.log" 2>&1) || status=$?
  end=$(date +%s%N)
  ok=$(grep -c '"status": "ok"' "$fleet/hosts.json" 2>/dev/null || true)
  zips=$(find "$fleet" -name 'kavrin_*.zip' | wc -l)
  if [ "$status" -ne 0 ] || [ "$ok" -ne "$n" ] || [ "$zips" -ne "$n" ]; then
    tail -40 "$work/run-$n.log" >&2
    echo "fleet of $n: status $status, $ok hosts ok, $zips zips" >&2
    exit 1
  fi
  awk -v n="$n" -v ns=$((end - start)) 'BEGIN { printf "%7d  %6.1f  %10.2f\n", n, ns / 1e9, ns / 1e9 / n }' | tee -a "$results"
  stop_servers
done
