#!/usr/bin/env bash
# The test suite built for 64-bit Arm with Debian's cross compiler and run under
# user-mode QEMU (ctest prefixes every Arm binary with qemu-aarch64). The Arm
# golden render is compared bit for bit with the native build's, whose tool this
# script builds first. VELMORRA_ARM_BUILD_DIR moves the Arm build (default
# build-arm/); parallelism: scripts/setup.sh.
source "$(dirname "$0")/setup.sh"
bash scripts/install-deps.sh

configure native "$native_build"
cmake --build "$native_build" --target velmorra_golden_render

build=${VELMORRA_ARM_BUILD_DIR:-$root/build-arm}
configure arm "$build" -DVELMORRA_NATIVE_BUILD_DIR="$native_build"
cmake --build "$build"
ctest --preset arm --test-dir "$build"
