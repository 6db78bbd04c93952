#!/usr/bin/env bash
# The whole test suite from a fresh clone: installs what it needs, builds and runs
# every test natively (the hour-long soak and valgrind's memcheck among them),
# then again built for 64-bit Arm under emulation, then the suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, the threads test under
# ThreadSanitizer, and a minute of fuzzing.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash scripts/install-deps.sh

build=${VELMORRA_BUILD_DIR:-$root/build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" -j"$jobs" --output-on-failure

bash scripts/test-arm.sh
bash scripts/test-sanitizers.sh
bash scripts/test-fuzz.sh
