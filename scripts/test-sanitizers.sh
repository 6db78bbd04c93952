#!/usr/bin/env bash
# The test suite again in instrumented builds, each in a build folder of its own:
#   build-asan  every test built with AddressSanitizer and UndefinedBehaviorSanitizer,
#               no recovery: the first report fails the test that made it. The host
#               tests (label "hosts") are left out: they load the library into real
#               LV2 hosts, which are not instrumented. So is the soak (label "soak"),
#               which the plain build runs.
#   build-tsan  the threads test (label "threads") under ThreadSanitizer: instances
#               created, run and destroyed on eight threads at once.
# Usage: scripts/test-sanitizers.sh [address|thread]   (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${VELMORRA_JOBS:-$(nproc)}
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(address thread)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}

for kind in "${kinds[@]}"; do
  case $kind in
    address)
      build=$root/build-asan
      cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORRA_SANITIZE=address \
        -DVELMORRA_BUILD_BENCHMARKS=OFF >/dev/null
      cmake --build "$build" -j"$jobs"
      ctest --test-dir "$build" -j"$jobs" --output-on-failure -LE 'hosts|soak'
      ;;
    thread)
      build=$root/build-tsan
      cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORRA_SANITIZE=thread \
        -DVELMORRA_BUILD_BENCHMARKS=OFF >/dev/null
      cmake --build "$build" -j"$jobs" --target velmorra_threads_tests
      ctest --test-dir "$build" -j"$jobs" --output-on-failure -L threads
      ;;
    *)
      echo "unknown sanitizer: $kind (address or thread)" >&2
      exit 2
      ;;
  esac
done
