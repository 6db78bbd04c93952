#!/usr/bin/env bash
# Fuzzes the plug-in as a hostile host (fuzz/HostileHost.cpp) with libFuzzer under
# AddressSanitizer and UndefinedBehaviorSanitizer, for VELMORRA_FUZZ_SECONDS
# (default 60), starting from the committed seeds in fuzz/corpus. New inputs go
# to a scratch corpus in the build folder, not into the repository. A crash
# fails the run; keep its input as fuzz/regressions/<name> (the plain build's
# ctest fuzz.replay_corpus_and_regressions replays that folder) and fix the
# fault. The build is the preset fuzzer (CMakePresets.json); parallelism:
# scripts/setup.sh.
source "$(dirname "$0")/setup.sh"
seconds=${VELMORRA_FUZZ_SECONDS:-60}
build=$root/build-fuzz

cmake --preset fuzzer >/dev/null
cmake --build --preset fuzzer

scratch=$build/corpus
artifacts=$build/artifacts
mkdir -p "$scratch" "$artifacts"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# -timeout: one input must not take seconds (the target caps its work per input).
if ! "$build/fuzz/velmorra_fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$artifacts/" "$scratch" "$root/fuzz/corpus" 2>"$build/fuzz.log"; then
  tail -n 60 "$build/fuzz.log" >&2
  echo "fuzzing found a fault; inputs in $artifacts (keep them in fuzz/regressions/)" >&2
  exit 1
fi
grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb|#[0-9]+ +DONE)' "$build/fuzz.log" || true
