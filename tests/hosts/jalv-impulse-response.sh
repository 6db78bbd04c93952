#!/usr/bin/env bash
# The impulse-response file in jalv (Debian 12's 1.6.6, console front end) on
# a JACK server of its own (dummy driver). jalv's console sets control ports
# only: it lists the file's property among the controls (as a number, 0) but
# refuses to set it ("no control named"). What jalv can do with a file is load
# a state: -l DIR restores DIR/state.ttl at start, and the
# console's `preset URI` restores a preset; either may name the file. So one
# jalv starts from a state that sets cabinet 3 and the file, a second with
# cabinet "none", JackPlayRecord plays notes into both and records them, and
# the first must play the convolution of the second's recording with the taps
# the plug-in made of the file. Then the console's refusal to set the file on
# the first, and a preset naming the file on the second. Every process is stopped
# by its pid when the script ends, the server last.
#
# usage: jalv-impulse-response.sh BUNDLE_DIR WAVCHECK JACKPLAYRECORD REPORT
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/impulse-response.sh"
source "$(dirname "$0")/jack-play-record.sh"
bundle=$1
wavcheck=$2
playrecord=$3
report=$4
require_tools jackd jack_wait jack_lsp jack_connect jalv sox soxi
export LV2_PATH
LV2_PATH=$(stage_bundle "$bundle")
cd "$work_dir"

rate=48000
make_ir_file "$work_dir/cabinet.wav"
prepare_taps "$report" "$work_dir/cabinet.wav" "$rate" taps.f32
# The state folder for -l, and the same state as a preset bundle beside the
# plug-in's, where jalv finds it.
mkdir state
write_ir_state state/state.ttl "Own cabinet" "$work_dir/cabinet.wav"
preset=$(write_ir_preset_bundle "$LV2_PATH/own-cabinet.lv2" "Own cabinet" "$work_dir/cabinet.wav")

start_jack_server "velmorra-test-$$-jalv-ir" "$rate" 1024
connect_ports() { jack_connect "$1" "$2"; }

# jalv's console reads commands from stdin and exits at its end: a fifo held
# open by a sleep keeps each running until the script is done with it.
declare -A jalv_pids feeder_pids
start_jalv() {  # client options...
  local client=$1
  shift
  mkfifo "$client.stdin"
  sleep 120 >"$client.stdin" &
  feeder_pids[$client]=$!
  background_pids+=($!)
  jalv -n "$client" "$@" "$VELMORRA_URI" <"$client.stdin" >"$client.log" 2>&1 &
  jalv_pids[$client]=$!
  background_pids+=($!)
  wait_for 30 has_ports "$client:in_l" "$client:in_r" "$client:out_l" "$client:out_r" ||
    { cat "$client.log" >&2; fail "jalv's $client did not register its ports"; }
}
# Ends a jalv's input: it deactivates, cleans up and exits; prints its output.
stop_jalv() {  # client
  local client=$1 status=0
  kill "${feeder_pids[$client]}"
  wait_for 10 eval '! kill -0 "${jalv_pids[$client]}" 2>/dev/null' || fail "jalv's $client did not exit at the end of its input"
  wait "${jalv_pids[$client]}" || status=$?
  cat "$client.log"
  [ "$status" -eq 0 ] || fail "jalv's $client exited with $status"
}
start_jalv with-file -l state
start_jalv none -c cabinet=2

# Plucked notes over a hum that starts at its peak: the gates, closed in the
# silence since start, open at the first frame and stay open.
parts=()
for note in "E2 0.5" "A2 0.2" "D3 0.05"; do
  set -- $note
  sox -D -n -r "$rate" -c 1 -e floating-point -b 32 "note-$1.wav" synth 0.7 pluck "$1" vol "$2"
  parts+=("note-$1.wav")
done
sox -D "${parts[@]}" -c 2 -e floating-point -b 32 notes.wav
sox -D -n -r "$rate" -c 2 -e floating-point -b 32 hum.wav synth 2.1 sine 82.4 0 25 vol 0.001
sox -D -m -v 1 notes.wav -v 1 hum.wav -e floating-point -b 32 played.wav
for attempt in 1 2 3; do
  record played 2 "with-file none" ''
  [ "$xruns" -eq 0 ] && break
  echo "recording $attempt had $xruns xruns"
  [ "$attempt" -lt 3 ] || fail "every recording had xruns: the machine is too busy to run JACK in time"
done

failures=0
check() {
  "$wavcheck" "$@" || failures=$((failures + 1))
}
ir_reference played-none.wav taps.f32 played-reference.wav
check sound played-with-file.wav
check same played-reference.wav all played-with-file.wav all 1e-6
check differ played-none.wav all played-with-file.wav all -20

# The console cannot set the file: it refuses, and the plug-in hears nothing.
echo "impulse_response = 1" >with-file.stdin
# The preset names the file: restored while jalv runs, it loads it.
echo presets >none.stdin
echo "preset $preset" >none.stdin
sleep 1
stop_jalv with-file >with-file-output.txt
stop_jalv none >none-output.txt
cat with-file-output.txt none-output.txt
loaded="Velmorra: impulse response \"$work_dir/cabinet.wav\": stereo, 44100 Hz"
[ "$(grep -cF "$loaded" with-file-output.txt)" -eq 1 ] || fail "jalv -l did not load the state's file once"
grep -qF "no control named \`impulse_response'" with-file-output.txt ||
  fail "jalv's console did not refuse to set the file: look again at what it does with it"
grep -q 'Velmorra: .*not' with-file-output.txt && fail "the plug-in refused something on the first jalv"
grep -qF "$preset (Own cabinet)" none-output.txt ||
  fail "jalv's presets command does not list the preset with the file"
grep -qF "$loaded" none-output.txt || fail "jalv's preset command did not load the preset's file"
grep -qE '^(> )*cabinet = 3\.0+$' none-output.txt || fail "jalv's preset did not set cabinet 3"

[ "$failures" -eq 0 ] || fail "$failures checks of jalv's recording failed"
echo "PASS"
