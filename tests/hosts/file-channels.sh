#!/usr/bin/env bash
# How lilv's file tools map a file's channels to the plug-in's two inputs, as
# the README tells users: a stereo file feeds in_l and in_r in order in both
# tools, with no options; a mono file feeds both inputs in lv2apply, while
# lv2file refuses it unless told to feed channel 1 to both.
#
# usage: file-channels.sh BUNDLE_DIR WAVCHECK
source "$(dirname "$0")/common.sh"
render_setup "$@"

sox -D -n -r 48000 -c 1 -e floating-point -b 32 mono.wav synth 0.5 pluck E2 vol 0.3
sox -D mono.wav -c 2 both.wav remix 1 1
# Left only: the right input silent, so a swapped or merged mapping shows.
sox -D mono.wav -c 2 left.wav remix 1 0

failures=0
check() { "$wavcheck" "$@" || failures=$((failures + 1)); }
run() {  # log tool args...: the tool's status, its output in the log
  local log=$1 status=0
  shift
  "$@" "$VELMORRA_URI" >"$log" 2>&1 || status=$?
  return "$status"
}

# Stereo: in order without options; lv2file's own mapping is the explicit one.
run apply-left.log lv2apply -i left.wav -o apply-left.wav || fail "lv2apply failed on a stereo file"
check quiet apply-left.wav 1 1e-4
run file-left.log lv2file --ignore-clipping -i left.wav -o file-left.wav || fail "lv2file failed on a stereo file"
run file-left-mapped.log lv2file --ignore-clipping -c 1:in_l -c 2:in_r -i left.wav -o file-left-mapped.wav ||
  fail "lv2file failed with -c 1:in_l -c 2:in_r"
check identical file-left.wav file-left-mapped.wav
check quiet file-left.wav 1 1e-4

# Mono: lv2apply feeds both inputs, as a stereo file with two equal channels.
run apply-both.log lv2apply -i both.wav -o apply-both.wav || fail "lv2apply failed"
run apply-mono.log lv2apply -i mono.wav -o apply-mono.wav || fail "lv2apply failed on a mono file"
check identical apply-both.wav apply-mono.wav
# lv2file: an error without options, both inputs fed with them.
if run file-mono.log lv2file --ignore-clipping -i mono.wav -o file-mono.wav; then
  fail "lv2file accepted a mono file without options"
fi
grep -q 'Not enough input channels' file-mono.log || { cat file-mono.log >&2; fail "lv2file's error changed"; }
run file-both.log lv2file --ignore-clipping -i both.wav -o file-both.wav || fail "lv2file failed"
run file-mono-mapped.log lv2file --ignore-clipping -c 1:in_l -c 1:in_r -i mono.wav -o file-mono-mapped.wav ||
  fail "lv2file failed with -c 1:in_l -c 1:in_r"
check identical file-both.wav file-mono-mapped.wav

[ "$failures" -eq 0 ] || fail "$failures channel mapping checks failed"
echo "PASS"
