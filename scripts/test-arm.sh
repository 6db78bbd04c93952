#!/usr/bin/env bash
# The test suite built for 64-bit Arm with Debian's cross compiler and run under
# user-mode QEMU (ctest prefixes every Arm binary with qemu-aarch64).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash scripts/install-deps.sh

build=${VELMORRA_ARM_BUILD_DIR:-$root/build-arm}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" >/dev/null
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" -j"$jobs" --output-on-failure
