#!/usr/bin/env bash
# Speed of this tree against another build of Velmorra, both measured in one
# run: the two benchmark binaries run alternately, several rounds, and each
# benchmark keeps the best time per build (the least disturbed by other load).
#
#   bash scripts/bench-compare.sh OTHER_BUILD_DIR [ROUNDS, default 5] [benchmark arguments...]
#   e.g. bash scripts/bench-compare.sh /tmp/main-build 7 --benchmark_filter='Run/|SampleRate/'
#
# OTHER_BUILD_DIR is a configured Release build folder of the other tree with
# bench/velmorra_benchmarks built. Prints per benchmark the best time of each
# and the speed-up (other time / this time).
# The other folder as given, before setup.sh moves to the project root.
other=$(cd "${1:?usage: bench-compare.sh OTHER_BUILD_DIR [ROUNDS] [benchmark arguments...]}" && pwd)
source "$(dirname "$0")/setup.sh"
shift
rounds=${1:-5}
[ $# -gt 0 ] && shift

build=$native_build
configure native "$build"
cmake --build "$build" --target velmorra_benchmarks >/dev/null
for binary in "$other/bench/velmorra_benchmarks" "$build/bench/velmorra_benchmarks"; do
  [ -x "$binary" ] || { echo "no benchmark binary $binary" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for ((round = 0; round < rounds; ++round)); do
  for side in other this; do
    binary="$build/bench/velmorra_benchmarks"
    [ "$side" = other ] && binary="$other/bench/velmorra_benchmarks"
    "$binary" --benchmark_format=csv "$@" 2>/dev/null | awk -v side="$side" -F, \
      'NR > 1 && $1 !~ /_(mean|median|stddev|cv)"?$/ { gsub(/"/, "", $1); print side, $1, $3, $5 }' \
      >>"$work/times.txt"
  done
done
awk '
  { key = $2; if (!(key in order)) { order[key] = ++n; names[n] = key }
    unit[key] = $4
    if (!((key, $1) in best) || $3 < best[key, $1]) best[key, $1] = $3 }
  END {
    printf "%-36s %14s %14s %9s\n", "benchmark", "other", "this", "speed-up"
    for (i = 1; i <= n; ++i) {
      k = names[i]
      printf "%-36s %11.4g %-2s %11.4g %-2s %8.3fx\n", k, best[k, "other"], unit[k], best[k, "this"], unit[k],
             best[k, "other"] / best[k, "this"]
    }
  }' "$work/times.txt"
