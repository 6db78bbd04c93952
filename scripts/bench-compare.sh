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
# and the speed-up (other time / this time); a benchmark only one side has
# shows a dash on the other.
# The other folder as given, before setup.sh moves to the project root.
other=$(cd "${1:?usage: bench-compare.sh OTHER_BUILD_DIR [ROUNDS] [benchmark arguments...]}" && pwd)
source "$(dirname "$0")/setup.sh"
shift
rounds=${1:-5}
[ $# -gt 0 ] && shift

bash scripts/install-deps.sh python3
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
    "$binary" --benchmark_format=json --benchmark_out_format=json --benchmark_out="$work/$side-$round.json" \
      "$@" >/dev/null 2>&1
  done
done
python3 - "$work" "$rounds" <<'PY'
import json, sys
work, rounds = sys.argv[1], int(sys.argv[2])
best, order, units = {}, [], {}
for round in range(rounds):
    for side in ("other", "this"):
        for run in json.load(open(f"{work}/{side}-{round}.json"))["benchmarks"]:
            if run.get("run_type") != "iteration" or "error_occurred" in run and run["error_occurred"]:
                continue
            name = run["name"]
            if name not in units:
                order.append(name)
                units[name] = run["time_unit"]
            key = (name, side)
            best[key] = min(best.get(key, float("inf")), run["real_time"])
print(f"{'benchmark':44} {'other':>14} {'this':>14} {'speed-up':>9}")
for name in order:
    a, b = best.get((name, "other")), best.get((name, "this"))
    fmt = lambda t: f"{t:11.4g} {units[name]:2}" if t is not None else f"{'-':>14}"
    ratio = f"{a / b:8.3f}x" if a is not None and b is not None else f"{'-':>9}"
    print(f"{name:44} {fmt(a)} {fmt(b)} {ratio}")
PY
