#!/usr/bin/env bash
# Writes the seed corpus of the impulse-response fuzz target into
# fuzz/impulse-response-corpus/: small audio files made with sox, one per
# container, sample format, rate and channel count the reader should meet,
# one long enough for both FFT stages of the convolver, and one cut short.
# libFuzzer grows its own corpus from these. Needs sox.
set -euo pipefail
cd "$(dirname "$0")"
out=impulse-response-corpus
rm -rf "$out"
mkdir -p "$out"
tone() {  # FILE RATE CHANNELS SAMPLES sox-format-options...
  local file=$1 rate=$2 channels=$3 samples=$4
  shift 4
  sox -n -r "$rate" -c "$channels" "$@" "$out/$file" synth "${samples}s" pluck 220 fade 0 "${samples}s" "$((samples / 2))s"
}
tone mono-16bit-48k.wav 48000 1 256 -b 16 -e signed-integer
tone stereo-float-44k1.wav 44100 2 128 -b 32 -e floating-point
tone mono-24bit-96k.flac 96000 1 300 -b 24
tone stereo-16bit-8k.flac 8000 2 64 -b 16
tone mono-32bit-8k.aiff 8000 1 100 -b 32 -e signed-integer
tone mono-ulaw-48k.wav 48000 1 200 -e u-law
tone mono-8bit-22k.wav 22050 1 150 -b 8 -e unsigned-integer
tone stereo-16bit-48k.caf 48000 2 80 -b 16 -e signed-integer
tone mono-16bit-48k-both-stages.wav 48000 1 1800 -b 16 -e signed-integer
tone whole.wav 48000 1 400 -b 16 -e signed-integer
head -c 500 "$out/whole.wav" >"$out/mono-16bit-48k-truncated.wav"
rm "$out/whole.wav"
ls -l "$out"
