#!/usr/bin/env bash
# The whole test suite from a fresh clone: installs what it needs, builds and runs
# every test natively (the hour-long soak and valgrind's memcheck among them),
# the unit tests and bit fingerprint on an emulated x86-64 processor without
# AVX2 and FMA, then again built for 64-bit Arm under emulation, then the suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the threads test under
# ThreadSanitizer, and a minute of fuzzing. Parallelism: scripts/setup.sh.
source "$(dirname "$0")/setup.sh"
bash scripts/install-deps.sh

# stage NAME COMMAND...: runs a stage and says how long it took.
stage() {
  local name=$1 start=$SECONDS
  shift
  "$@"
  echo "== $name: $((SECONDS - start)) s"
}
native() {
  configure native "$native_build"
  cmake --build "$native_build"
  ctest --preset native --test-dir "$native_build"
}

stage native native
stage baseline-x86 bash scripts/test-baseline-x86.sh
stage arm bash scripts/test-arm.sh
stage sanitizers bash scripts/test-sanitizers.sh
stage fuzz bash scripts/test-fuzz.sh
