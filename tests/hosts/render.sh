#!/usr/bin/env bash
# Renders plucked guitar notes through the built plug-in with lv2apply (one frame
# per run call) and lv2file (512-frame blocks) and checks properties of the
# results with WavCheck.
#
# usage: render.sh BUNDLE_DIR WAVCHECK
source "$(dirname "$0")/common.sh"
render_setup "$@"

# Four plucked notes from loud to quiet, left and right equal. With a gap of
# 0.3 s after each note the silence gate closes and reopens between notes.
notes() {  # rate gap output
  local rate=$1 gap=$2 out=$3 parts=() i=0 note
  for note in "E2 0.5" "A2 0.1" "D3 0.02" "G3 0.004"; do
    set -- $note
    sox -D -n -r "$rate" -c 1 -e floating-point -b 32 "note$i.wav" \
      synth 0.6 pluck "$1" vol "$2" pad 0 "$gap"
    parts+=("note$i.wav")
    i=$((i + 1))
  done
  sox -D "${parts[@]}" -c 2 -e floating-point -b 32 "$out"
}
notes 48000 0.3 notes48.wav
notes 44100 0.3 notes44.wav
sox -D notes48.wav left-only48.wav remix 1 0
# Without gaps and over a hum at 1e-3, ten times the gate's threshold, the gate
# never closes.
notes 48000 0 gapless-notes.wav
sox -D -n -r 48000 -c 2 -e floating-point -b 32 hum.wav synth 2.4 sine 82.4 vol 0.001
sox -D -m -v 1 gapless-notes.wav -v 1 hum.wav -e floating-point -b 32 continuous48.wav

apply() {  # output input [SYM VAL]...
  local out=$1 in=$2 controls=()
  shift 2
  while [ $# -gt 0 ]; do controls+=(-c "$1" "$2"); shift 2; done
  local status=0
  lv2apply -i "$in" -o "$out" "${controls[@]}" "$VELMORRA_URI" >"$out.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || { cat "$out.log" >&2; fail "lv2apply for $out exited with $status"; }
}

apply default.wav notes48.wav
apply default-again.wav notes48.wav
apply cabinet1.wav notes48.wav cabinet 1
apply spread0.wav notes48.wav spread 0
apply spread2.wav notes48.wav spread 2
apply level-12.wav notes48.wav level -12
apply left-only.wav left-only48.wav
apply default44.wav notes44.wav
apply continuous.wav continuous48.wav
apply bypassed.wav notes48.wav enabled 0

blocks512() {  # output input
  # lv2file clamps its output to [-1, 1] unless told not to check for clipping.
  local status=0
  lv2file --ignore-clipping -c 1:in_l -c 2:in_r -i "$2" -o "$1" "$VELMORRA_URI" >"$1.log" 2>&1 ||
    status=$?
  [ "$status" -eq 0 ] || { cat "$1.log" >&2; fail "lv2file for $1 exited with $status"; }
}
blocks512 blocks512.wav notes48.wav
blocks512 continuous-blocks512.wav continuous48.wav

failures=0
check() {
  "$wavcheck" "$@" || failures=$((failures + 1))
}

for f in default cabinet1 spread0 spread2 level-12 default44 continuous; do
  check sound $f.wav
done
# Rendering is deterministic.
check identical default.wav default-again.wav
# Block length does not change the output (lv2apply: 1 frame, lv2file: 512)
# while the gate stays open. The gate closes only at the end of a block, so
# with gaps the channels run on for up to 511 frames of near-silence (outputs
# within the threshold of 1e-4) and resume the next note from a state that
# differs by less than that.
check same continuous.wav all continuous-blocks512.wav all 0
check same default.wav all blocks512.wav all 1e-4
# The two voicings sound clearly different; so do spread 1 and 2.
check differ default.wav all cabinet1.wav all -10
check differ default.wav all spread2.wav all -40
# Spread detunes left against right; without spread equal inputs give equal sides.
check differ default.wav 0 default.wav 1 -40
check same spread0.wav 0 spread0.wav 1 0
# The level control is a plain gain after the nonlinear stages:
# 10^(-12/20) = 0.251188643150958 (python3: 10 ** (-12 / 20); tests/reference/float_bits.py).
check scaled default.wav all level-12.wav all 0.251188643150958 1e-4
# Each input feeds its own side: a silent right input gives a silent right
# output, and the left side matches the render with both inputs.
check quiet left-only.wav 1 1e-4
check same default.wav 0 left-only.wav 0 1e-4
# Bypassed from the start (the host's bypass, the enabled port): the input
# exactly.
check same notes48.wav all bypassed.wav all 0

[ "$failures" -eq 0 ] || fail "$failures render checks failed"
echo "PASS"
