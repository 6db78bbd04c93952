#!/usr/bin/env bash
# 64-bit Arm instructions per stereo frame of the hard-driven phrase: cross-
# builds the render driver (tools/RenderDriver.cpp) and counts, under user-mode
# QEMU, the instructions executed inside velmorraRenderMeasured for 2 s and 4 s
# of audio; the difference over the 96000 extra frames leaves out start-up.
#
#   bash scripts/count-arm.sh COUNTER        (or VELMORRA_QEMU_COUNT=COUNTER)
#
# VELMORRA_ARM_BUILD_DIR moves the Arm build (default build-arm/); parallelism:
# scripts/setup.sh.
#
# COUNTER is an instruction counter built on a QEMU TCG plug-in, called as
#   COUNTER FUNCTION ARM_PROGRAM [ARGS...]
# and printing a line "region FUNCTION N" with the instructions executed in
# FUNCTION and all it calls: qemu-count's count.sh is one. It is not part of
# the project and nothing else here needs it.
source "$(dirname "$0")/setup.sh"
counter=${1:-${VELMORRA_QEMU_COUNT:-}}
[ -n "$counter" ] || { echo "usage: count-arm.sh COUNTER (or set VELMORRA_QEMU_COUNT)" >&2; exit 2; }

bash scripts/install-deps.sh
build=${VELMORRA_ARM_BUILD_DIR:-$root/build-arm}
configure arm "$build"
cmake --build "$build" --target velmorra_render_driver >/dev/null

count() {
  bash "$counter" velmorraRenderMeasured "$build/tools/velmorra_render_driver" "$1" 256 |
    awk '$1 == "region" {print $3}'
}
short=$(count 2)
long=$(count 4)
if [ -z "$short" ] || [ -z "$long" ]; then
  echo "the counter printed no region count" >&2
  exit 1
fi
echo "aarch64, hard-driven phrase, 48000 Hz, blocks of 256: $short instructions for 2 s, $long for 4 s"
awk -v a="$short" -v b="$long" 'BEGIN { printf "%.0f aarch64 instructions per stereo frame\n", (b - a) / 96000 }'
