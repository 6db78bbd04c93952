#!/usr/bin/env bash
# A long fuzzing run of a hostile-host target (not run by CI, which fuzzes for
# a minute in scripts/test-fuzz.sh): VELMORRA_FUZZ_WORKERS workers (default 6)
# for VELMORRA_FUZZ_SECONDS (default 3600) from the committed corpus, in the
# fuzzer preset's build. VELMORRA_FUZZ_TARGET picks the target: host (the
# default; fuzz/HostileHost.cpp, corpus fuzz/corpus, regressions
# fuzz/regressions) or atom (fuzz/HostileAtomHost.cpp, fuzz/atom-corpus,
# fuzz/atom-regressions). Prints the total executions, the coverage the grown
# corpus reaches and every finding (crash, leak, timeout or out-of-memory
# input, kept in build-fuzz/long/artifacts; keep each in the target's
# regressions folder once fixed). With --merge, the inputs that add coverage
# are merged into the target's corpus (libFuzzer's -set_cover_merge=1: a small
# set of inputs that reaches all the coverage of the grown corpus).
# Exits non-zero when there is a finding. Parallelism of the build:
# scripts/setup.sh.
source "$(dirname "$0")/setup.sh"
workers=${VELMORRA_FUZZ_WORKERS:-6}
seconds=${VELMORRA_FUZZ_SECONDS:-3600}
merge=false
[ "${1:-}" = --merge ] && merge=true
build=$root/build-fuzz
case ${VELMORRA_FUZZ_TARGET:-host} in
  host) fuzzer=$build/fuzz/velmorra_fuzzer corpus=$root/fuzz/corpus ;;
  atom) fuzzer=$build/fuzz/velmorra_atom_fuzzer corpus=$root/fuzz/atom-corpus ;;
  *)
    echo "VELMORRA_FUZZ_TARGET must be host or atom" >&2
    exit 2
    ;;
esac

cmake --preset fuzzer >/dev/null
cmake --build --preset fuzzer

run=$build/long
rm -rf "$run"
mkdir -p "$run/corpus" "$run/artifacts" "$run/logs"
cp "$corpus"/* "$run/corpus/"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

echo "fuzzing with $workers workers for $seconds s; logs in $run/logs"
# Each job writes fuzz-<n>.log into the working folder and shares the corpus
# folder with the others (reloaded as it grows); a job that finds something
# stops and the next one starts, until the time is up.
(cd "$run/logs" && "$fuzzer" -jobs="$workers" -workers="$workers" -max_total_time="$seconds" -timeout=10 \
  -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$run/artifacts/" "$run/corpus" \
  >"$run/logs/parent.log" 2>&1) || true

executions=$(cat "$run"/logs/fuzz-*.log | awk '/^stat::number_of_executed_units/ { n += $NF } END { print n + 0 }')
echo "executions: $executions in $seconds s on $workers workers ($((executions / seconds / workers)) per second per worker)"
# Coverage of the grown corpus, from a run that only reads it.
"$fuzzer" -runs=0 "$run/corpus" 2>&1 | grep -E 'INITED' | sed 's/^#[0-9]*[[:space:]]*INITED/coverage of the grown corpus:/' || true
echo "corpus: $(ls "$run/corpus" | wc -l) inputs"

if $merge; then
  before=$(ls "$corpus" | wc -l)
  "$fuzzer" -set_cover_merge=1 "$corpus" "$run/corpus" >"$run/logs/merge.log" 2>&1
  echo "merged into ${corpus#"$root"/}: $before -> $(ls "$corpus" | wc -l) inputs"
fi

findings=$(ls "$run/artifacts")
if [ -n "$findings" ]; then
  echo "findings in $run/artifacts:" >&2
  echo "$findings" >&2
  exit 1
fi
echo "no findings"
