#!/usr/bin/env bash
# Builds and stages the package into build/package.
#   scripts/build.sh release   optimised build (build/release)
#   scripts/build.sh test      Debug + ASan/UBSan, warnings as errors, tests (build/test)
set -euo pipefail
cd "$(dirname "$0")/.."

kind=${1:-release}
jobs=${KAVRIN_JOBS:-$(nproc)}
case "$kind" in
  release)
    dir=build/release
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVRIN_TESTS=OFF \
      -DCMAKE_INSTALL_PREFIX="$PWD/build/package"
    ;;
  test)
    dir=build/test
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVRIN_SANITIZE=ON -DKAVRIN_WERROR=ON \
      -DKAVRIN_TESTS=ON -DCMAKE_INSTALL_PREFIX="$PWD/build/package"
    ;;
  *)
    echo "usage: scripts/build.sh [release|test]" >&2
    exit 2
    ;;
esac

cmake --build "$dir" -j "$jobs"
# A fresh stage: nothing of an earlier build or run may linger in it.
rm -rf build/package
cmake --install "$dir" >/dev/null
(cd "$dir" && cpack -G TGZ -B "$PWD/../dist" >/dev/null)
echo "Staged package: build/package"
