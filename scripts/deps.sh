#!/usr/bin/env bash
# Installs every Debian package that building, running and testing kavrin
# needs. Idempotent: does nothing when all are present.
set -euo pipefail

packages=(
  # build
  g++ cmake ninja-build pkg-config make
  libpcre2-dev nlohmann-json3-dev libssl-dev libzip-dev zip unzip libexpat1-dev libyaml-cpp-dev
  # run time: commands the scanner starts
  file hostname util-linux procps
  # the OS and hardware inventories: kernel modules (kmod list, modinfo) and
  # memory and disks (lshw); dpkg, du, uname and which come with the base system
  kmod lshw
  # readelf and nm read the native libraries of Java applications
  binutils
  # tests
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  # MySQL client library; the server and client programs of the private test
  # server (the -core packages: no system service is installed or started)
  libmariadb-dev mariadb-server-core mariadb-client-core
  libarchive-dev liblzma-dev
  # multi-node scans over SSH (libssh with SFTP); the tests run private sshd's
  # (openssh-server, no service started) with users they add (passwd) and
  # keys and an agent of their own (openssh-client)
  libssh-dev openssh-server openssh-client passwd
  # fleets: the playbook of kavrin/ansible runs with Debian's Ansible (the
  # tests and benchmarks run it against the private sshd's)
  ansible-core
  # benchmarks: peak resident memory of a whole scan (GNU time)
  time
  # fuzzing
  clang libclang-rt-dev
  # class-file tests compile Java sources
  default-jdk-headless
  # native-library tests build libraries for 64-bit ARM, x86-64 and 32-bit ARM
  gcc gcc-aarch64-linux-gnu libc6-dev-arm64-cross gcc-arm-linux-gnueabihf libc6-dev-armhf-cross
  # native-binary tests build Go executables for amd64 and arm64, and check
  # the Python distributions' file lists against Python's own reading
  golang-go python3
  # browser test: the HTML report in headless Chromium driven from node, with
  # CJK fonts so that the Chinese page renders as users see it
  chromium fonts-noto-cjk
  # a whole scan of the distribution's own server packages: their binaries,
  # jars and versions as a real Debian server has them (services never started)
  nginx-light tomcat10 redis-server mariadb-server-core postgresql
  # the distribution's Java servers and build tools, whose folders hold links
  # into /usr/share/java, and its JNI libraries built for this machine
  jetty9 activemq maven ant gradle libjna-jni libjffi-jni libzstd-jni-java
)
# node and npm (the browser tests and the CycloneDX validation of the tests):
# Debian's packages, unless the machine already has a node that
# brings its own npm (such builds conflict with Debian's npm package).
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
# Server packages must not start their services on a build machine: a
# policy that refuses every start, in place only for this install (an
# existing policy is kept as it is).
policy=/usr/sbin/policy-rc.d
own_policy=""
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod 0755 "$policy"
  own_policy=1
fi
remove_policy() { if [ -n "$own_policy" ]; then $SUDO rm -f "$policy"; fi; }
trap remove_policy EXIT
$SUDO apt-get update -q
$SUDO apt-get -o DPkg::Lock::Timeout=600 install -y -q --no-install-recommends "${missing[@]}"
