#!/usr/bin/env bash
# Runs the Google Benchmark suite (bench/) on a Release build and prints the
# medians of a few repetitions. Extra arguments go to the benchmark binary, e.g.
#
#   bash scripts/bench.sh --benchmark_filter='Run/hard'
#
# The figures belong to the machine they ran on; other load on it shows up in
# them, most in the block-time spread.
source "$(dirname "$0")/setup.sh"

bash scripts/install-deps.sh

build=$native_build
configure native "$build"
cmake --build "$build" --target velmorra_benchmarks >/dev/null
"$build/bench/velmorra_benchmarks" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true \
  --benchmark_display_aggregates_only=true "$@"
