#!/usr/bin/env bash
# Fuzzes with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer,
# VELMORRA_FUZZ_SECONDS in all (default 60): half of it the plug-in as a
# hostile host (fuzz/HostileHost.cpp, seeds in fuzz/corpus), a quarter the
# hostile host of the atom ports, the worker and the state
# (fuzz/HostileAtomHost.cpp, seeds in fuzz/atom-corpus), a quarter the
# impulse-response reader on file bytes (fuzz/ImpulseResponseBytes.cpp, seeds
# in fuzz/impulse-response-corpus), whose code is a small part of the whole.
# New inputs go to scratch corpora in the build folder, not into the
# repository. A crash fails the run; keep its input as fuzz/regressions/<name>
# for the hostile host, fuzz/atom-regressions/<name> for the atom host (the
# plain build's ctests fuzz.replay_* replay those folders), in the
# impulse-response corpus for the reader, and fix the fault. The build is the preset fuzzer (CMakePresets.json); parallelism:
# scripts/setup.sh.
source "$(dirname "$0")/setup.sh"
seconds=${VELMORRA_FUZZ_SECONDS:-60}
build=$root/build-fuzz

cmake --preset fuzzer >/dev/null
cmake --build --preset fuzzer

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
reader_seconds=$((seconds / 4))
atom_seconds=$((seconds / 4))
host_seconds=$((seconds - reader_seconds - atom_seconds))

# fuzz TARGET SECONDS SEED_FOLDER
fuzz() {
  local target=$1 time=$2 seeds=$3
  local scratch=$build/corpus-$target artifacts=$build/artifacts-$target log=$build/$target.log
  mkdir -p "$scratch" "$artifacts"
  # -timeout: one input must not take seconds (each target caps its work per input).
  if ! "$build/fuzz/$target" -max_total_time="$time" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" "$scratch" "$seeds" 2>"$log"; then
    tail -n 60 "$log" >&2
    echo "fuzzing $target found a fault; inputs in $artifacts" >&2
    exit 1
  fi
  echo "$target:"
  grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)' "$log" || true
}
# Each fuzzer is one process: with two processors or more the hostile host
# runs beside the other two, each for its own seconds.
others() {
  fuzz velmorra_atom_fuzzer "$atom_seconds" "$root/fuzz/atom-corpus"
  fuzz velmorra_impulse_response_fuzzer "$reader_seconds" "$root/fuzz/impulse-response-corpus"
}
if [ "$CMAKE_BUILD_PARALLEL_LEVEL" -gt 1 ]; then
  others &
  rest=$!
  fuzz velmorra_fuzzer "$host_seconds" "$root/fuzz/corpus"
  wait "$rest"
else
  fuzz velmorra_fuzzer "$host_seconds" "$root/fuzz/corpus"
  others
fi
