#!/usr/bin/env bash
# Runs the Google Benchmark suite (bench/) on a Release build and prints the
# medians of a few repetitions. Extra arguments go to the benchmark binary, e.g.
#
#   bash scripts/bench.sh --benchmark_filter='Run/hard'
#
# The figures belong to the machine they ran on; other load on it shows up in
# them, most in the block-time spread.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

build=${VELMORRA_BUILD_DIR:-$root/build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"${VELMORRA_JOBS:-$(nproc)}" --target velmorra_benchmarks >/dev/null
"$build/bench/velmorra_benchmarks" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_display_aggregates_only=true "$@"
