#!/usr/bin/env bash
# Installs what is missing, builds the sanitizer build, stages it and runs
# every test.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
scripts/deps.sh
# The browser tests' npm package; fails loudly when the registry is out of reach.
tests/browser/setup.sh
# The CycloneDX reference validator every written sbom.cdx.json is checked with.
tests/cyclonedx/setup.sh
scripts/build.sh test
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# Hostile-input readers under libFuzzer, a bounded few seconds per target;
# first, so that the test summary closes the output.
scripts/fuzz.sh
ctest --test-dir build/test --output-on-failure -j "${KAVRIN_JOBS:-2}" --timeout 900
