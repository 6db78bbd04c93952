#!/usr/bin/env bash
# The test suite built for 64-bit Arm with Debian's cross compiler and run under
# user-mode QEMU (ctest prefixes every Arm binary with qemu-aarch64). The Arm
# golden render is compared bit for bit with the native build's, whose tool this
# script builds first.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc)

bash scripts/install-deps.sh

native=${VELMORRA_BUILD_DIR:-$root/build}
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$native" -j"$jobs" --target velmorra_golden_render

build=${VELMORRA_ARM_BUILD_DIR:-$root/build-arm}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
  -DVELMORRA_NATIVE_BUILD_DIR="$native" >/dev/null
cmake --build "$build" -j"$jobs"
ctest --test-dir "$build" -j"$jobs" --output-on-failure
