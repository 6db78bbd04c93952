#!/usr/bin/env bash
# 64-bit Arm instructions per stereo frame of the hard-driven phrase, and with a
# cycle model also modelled cycles per frame: cross-builds the render driver
# (tools/RenderDriver.cpp) and counts, under user-mode QEMU, what is executed
# inside velmorraRenderMeasured for 2 s and 4 s of audio; the difference over
# the 96000 extra frames leaves out start-up.
#
#   bash scripts/count-arm.sh COUNTER [oversampling] [file]  (or VELMORRA_QEMU_COUNT=COUNTER)
#
# The oversampling factor (1, 2 or 4, default 1) is the plug-in's control. With
# a file, the plug-in plays it as the impulse-response cabinet; a whole number
# instead of a file is a response of that many stereo taps of decaying noise,
# which the render driver writes and loads (scripts/callgrind.sh too).
#
# VELMORRA_ARM_BUILD_DIR moves the Arm build (default build-arm/); parallelism:
# scripts/setup.sh.
#
# COUNTER is an instruction counter built on a QEMU TCG plug-in, called as
#   COUNTER FUNCTION ARM_PROGRAM [ARGS...]
# and printing a line "region FUNCTION N" with the instructions executed in
# FUNCTION and all it calls: qemu-count's count.sh is one. A cycle model that
# also prints lines "cycles CPU N ..." (modelled cycles of the same region on
# that core, e.g. arm-model's model.sh: llvm-mca's scheduling models over the
# recorded instruction stream, estimates without caches or mispredictions)
# adds one line per core. Neither is part of the project and nothing else here
# needs them.
# A file from the caller's folder, before setup.sh moves to the project root.
file=${3:-}
[ -n "$file" ] && [ -e "$file" ] && file=$(realpath "$file")
source "$(dirname "$0")/setup.sh"
counter=${1:-${VELMORRA_QEMU_COUNT:-}}
[ -n "$counter" ] || { echo "usage: count-arm.sh COUNTER [oversampling] [file] (or set VELMORRA_QEMU_COUNT)" >&2; exit 2; }
oversampling=${2:-1}

bash scripts/install-deps.sh
build=${VELMORRA_ARM_BUILD_DIR:-$root/build-arm}
configure arm "$build"
cmake --build "$build" --target velmorra_render_driver >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash "$counter" velmorraRenderMeasured "$build/tools/velmorra_render_driver" 2 256 0 "$oversampling" ${file:+"$file"} >"$work/short.txt"
bash "$counter" velmorraRenderMeasured "$build/tools/velmorra_render_driver" 4 256 0 "$oversampling" ${file:+"$file"} >"$work/long.txt"
short=$(awk '$1 == "region" {print $3}' "$work/short.txt")
long=$(awk '$1 == "region" {print $3}' "$work/long.txt")
if [ -z "$short" ] || [ -z "$long" ]; then
  echo "the counter printed no region count" >&2
  exit 1
fi
playing=${file:+, impulse-response cabinet playing $file}
[[ $file =~ ^[0-9]+$ ]] && playing=", impulse-response cabinet playing $file stereo taps of decaying noise"
echo "aarch64, hard-driven phrase, oversampling $oversampling$playing, 48000 Hz, blocks of 256: $short instructions for 2 s, $long for 4 s"
awk -v a="$short" -v b="$long" 'BEGIN { printf "%.0f aarch64 instructions per stereo frame\n", (b - a) / 96000 }'
# Modelled cycles, where the counter is a cycle model: the same two runs.
awk '$1 == "cycles" {
       if (FNR == NR) { short[$2] = $3 } else if ($2 in short) {
         printf "%.0f modelled %s cycles per stereo frame (estimate)\n", ($3 - short[$2]) / 96000, $2 } }' \
  "$work/short.txt" "$work/long.txt"
