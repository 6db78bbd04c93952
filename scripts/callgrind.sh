#!/usr/bin/env bash
# Instructions per stereo frame of the hard-driven phrase, counted by valgrind's
# callgrind: builds the render driver (tools/RenderDriver.cpp), which plays the
# phrase at 48 kHz through the plug-in's block callback as a host does, runs it
# under callgrind with counting switched on only inside the render (signal
# generation and instantiate are not counted) and prints the count per frame.
# The same build gives the same count on every run.
#
#   bash scripts/callgrind.sh [seconds, default 2] [block length, default 256] [taps] [oversampling] [file]
#
# With a number of taps, the count is of an impulse-response cabinet of that
# many stereo taps alone, convolving the same phrase; with taps 0 and an
# oversampling factor (1, 2 or 4), of the plug-in at that factor. With a file
# as well, of the plug-in playing it as the impulse-response cabinet; a whole
# number instead of a file is a response of that many stereo taps of decaying
# noise, which the render driver writes and loads.
#
# Under valgrind the processor has FMA, so this counts the hardware-FMA version
# of the block loop. With VELMORRA_QEMU_COUNT set to an instruction counter for
# 64-bit Arm programs (scripts/count-arm.sh), the report adds the Arm count.
seconds=${1:-2}
block=${2:-256}
taps=${3:-}
oversampling=${4:-1}
file=${5:-}
[ "$taps" = 0 ] && taps=
# A file from the caller's folder, before setup.sh moves to the project root.
[ -n "$file" ] && [ -e "$file" ] && file=$(realpath "$file")
source "$(dirname "$0")/setup.sh"

bash scripts/install-deps.sh valgrind

build=$native_build
configure native "$build"
cmake --build "$build" --target velmorra_render_driver >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
valgrind --tool=callgrind --collect-atstart=no --toggle-collect=velmorraRenderMeasured \
  --toggle-collect=velmorraConvolutionMeasured --callgrind-out-file="$work/callgrind.out" \
  "$build/tools/velmorra_render_driver" "$seconds" "$block" "${taps:-0}" "$oversampling" ${file:+"$file"} >"$work/driver.txt" \
  2>"$work/valgrind.txt"

frames=$(awk '$1 == "frames" {print $2}' "$work/driver.txt")
instructions=$(awk '$1 == "summary:" {print $2}' "$work/callgrind.out")
if [ -z "$frames" ] || [ -z "$instructions" ]; then
  echo "callgrind run failed:" >&2
  cat "$work/valgrind.txt" >&2
  exit 1
fi
what="hard-driven phrase, oversampling $oversampling"
if [[ $file =~ ^[0-9]+$ ]]; then
  what="$what, impulse-response cabinet playing $file stereo taps of decaying noise"
elif [ -n "$file" ]; then
  what="$what, impulse-response cabinet playing $file"
fi
[ -n "$taps" ] && what="hard-driven phrase through a $taps-tap stereo impulse response alone"
echo "$what, 48000 Hz, blocks of $block: $frames stereo frames, $instructions instructions"
awk -v i="$instructions" -v f="$frames" 'BEGIN { printf "%.0f instructions per stereo frame\n", i / f }'
if [ -n "${VELMORRA_QEMU_COUNT:-}" ]; then
  bash scripts/count-arm.sh "$VELMORRA_QEMU_COUNT" "$oversampling" ${file:+"$file"}
fi
