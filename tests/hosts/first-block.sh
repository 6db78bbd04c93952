#!/usr/bin/env bash
# Controls that a host writes before the first block count from the first
# sample, whenever the host writes them: lv2apply sets the control ports before
# `activate`, lv2file connects and sets them only after it. Nothing has been
# heard before the first frame, so a level, a cabinet or a bypass set then must
# not glide or fade in from the defaults: both tools' renders of the same
# settings must be the same bits. The input is a gapless phrase over a hum, so
# the silence gate never closes and lv2apply's single frames and lv2file's
# 512-frame blocks compute the same output.
#
# usage: first-block.sh BUNDLE_DIR WAVCHECK
source "$(dirname "$0")/common.sh"
render_setup "$@"

# Two plucked notes, loud and quiet, then a hum at 1e-3 (ten times the gate's
# threshold) under them and after them.
sox -D -n -r 48000 -c 1 -e floating-point -b 32 e2.wav synth 0.4 pluck E2 vol 0.5
sox -D -n -r 48000 -c 1 -e floating-point -b 32 a2.wav synth 0.4 pluck A2 vol 0.05
sox -D e2.wav a2.wav -c 2 notes.wav
sox -D -n -r 48000 -c 2 -e floating-point -b 32 hum.wav synth 0.8 sine 82.4 vol 0.001
sox -D -m -v 1 notes.wav -v 1 hum.wav -e floating-point -b 32 input.wav

failures=0
# One setting: SYM:VAL... for both tools.
compare() {
  local name=$1 lv2apply_args=() lv2file_args=() setting status=0
  shift
  for setting in "$@"; do
    lv2apply_args+=(-c "${setting%%:*}" "${setting#*:}")
    lv2file_args+=(-p "$setting")
  done
  lv2apply -i input.wav -o "$name-lv2apply.wav" "${lv2apply_args[@]}" "$VELMORRA_URI" \
    >"$name-lv2apply.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || { cat "$name-lv2apply.log" >&2; fail "lv2apply for $name exited with $status"; }
  # lv2file clamps its output to [-1, 1] unless told not to check for clipping.
  lv2file --ignore-clipping "${lv2file_args[@]}" -i input.wav -o "$name-lv2file.wav" "$VELMORRA_URI" \
    >"$name-lv2file.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || { cat "$name-lv2file.log" >&2; fail "lv2file for $name exited with $status"; }
  echo "$name:"
  "$wavcheck" same "$name-lv2apply.wav" all "$name-lv2file.wav" all 0 || failures=$((failures + 1))
}

compare defaults
compare level-6 level:-6
compare cabinet1 cabinet:1
compare bypassed enabled:0
compare together level:-6 cabinet:1 spread:0

# The bypassed render is the input itself.
"$wavcheck" same input.wav all bypassed-lv2file.wav all 0 || failures=$((failures + 1))
# The settings took effect at all (a host that ignored them would pass the
# comparisons above).
"$wavcheck" scaled defaults-lv2file.wav all level-6-lv2file.wav all 0.501187233627272 1e-4 ||
  failures=$((failures + 1))
"$wavcheck" differ defaults-lv2file.wav all cabinet1-lv2file.wav all -10 || failures=$((failures + 1))

[ "$failures" -eq 0 ] || fail "$failures first-block checks failed"
echo "PASS"
