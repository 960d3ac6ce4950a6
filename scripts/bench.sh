#!/usr/bin/env bash
# Builds the optimised benchmarks and runs them; figures go to bench/results/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKAVRIN_TESTS=OFF -DKAVRIN_BENCH=ON >/dev/null
cmake --build build/bench --target bench_document
mkdir -p bench/results
build/bench/bench/bench_document --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
  | tee "bench/results/document-$(date +%Y%m%d).txt"
