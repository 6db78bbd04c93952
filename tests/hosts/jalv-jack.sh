#!/usr/bin/env bash
# Runs the plug-in in jalv against a JACK server on its dummy driver: a click
# from jack_metro goes into both inputs, jack_rec records both outputs, and the
# recording must carry sound. Then jalv's console bypasses the plug-in through
# its enabled port, and a second recording must hold the click itself on both
# outputs. jalv must report the server's rate and the controls it set, and exit
# cleanly. Every process is stopped by its pid when the script ends.
#
# usage: jalv-jack.sh BUNDLE_DIR WAVCHECK RATE
source "$(dirname "$0")/common.sh"
bundle=$1
wavcheck=$2
rate=$3
require_tools jackd jack_wait jack_lsp jack_connect jack_metro jack_rec jalv serdi
export LV2_PATH
LV2_PATH=$(stage_bundle "$bundle")
cd "$work_dir"

# A server of our own, named after this process, so parallel runs do not meet.
start_jack_server "velmorra-test-$$-$rate" "$rate"
client=velmorra

# jalv's console reads commands from stdin and exits at its end: a fifo held
# open by a sleep keeps it running until the recording is done.
mkfifo jalv-stdin
sleep 60 >jalv-stdin &
feeder=$!
background_pids+=($feeder)
# jack_rec writes integer PCM, which clips at full scale: -12 dB keeps the
# recording below it.
start_jalv() {
  jalv -n "$client" -c level=-12 "$VELMORRA_URI" <jalv-stdin >jalv.log 2>&1 &
  jalv_pid=$!
  background_pids+=($jalv_pid)
}
# 0: ports up; 1: still starting; 2: jalv gave up (e.g. could not open its client
# while the server was still settling under load).
plugin_ports_state() {
  has_ports "$client:in_l" "$client:in_r" "$client:out_l" "$client:out_r" && return 0
  kill -0 "$jalv_pid" 2>/dev/null && return 1
  return 2
}
ready=no
for attempt in 1 2 3; do
  start_jalv
  for ((i = 0; i < 300; i++)); do
    plugin_ports_state && { ready=yes; break; }
    [ $? -eq 2 ] && break
    sleep 0.1
  done
  [ "$ready" = yes ] && break
  kill "$jalv_pid" 2>/dev/null || true
  echo "jalv attempt $attempt did not connect:" >&2
  cat jalv.log >&2
  sleep 1
done
[ "$ready" = yes ] || fail "the plug-in's ports did not appear in JACK"
# The console's preset list (the sleep's end of the fifo stays open).
echo presets >jalv-stdin

jack_metro -n metro -b 600 -f 220 -A 0.2 -D 40 >metro.log 2>&1 &
background_pids+=($!)
wait_for 10 has_ports metro:600_bpm || { cat metro.log >&2; fail "jack_metro did not start"; }
jack_connect metro:600_bpm "$client:in_l"
jack_connect metro:600_bpm "$client:in_r"
jack_rec -f recorded.wav -d 2 -b 32 "$client:out_l" "$client:out_r" >rec.log 2>&1 ||
  { cat rec.log >&2; fail "jack_rec failed"; }

# The host's bypass: the console sets the port, the plug-in fades to the dry
# input within 20 ms and then passes it through; the click is recorded beside.
echo "set enabled 0" >jalv-stdin
sleep 0.5
# The comparison is exact, so a recording during which the server reported an
# xrun (a client's cycle skipped on a busy machine) is made again.
for attempt in 1 2 3; do
  xruns_before=$(jack_xruns)
  jack_rec -f bypassed.wav -d 1 -b 32 "$client:out_l" "$client:out_r" metro:600_bpm >rec-bypassed.log 2>&1 ||
    { cat rec-bypassed.log >&2; fail "jack_rec failed"; }
  [ "$(jack_xruns)" -eq "$xruns_before" ] && break
  echo "bypassed recording $attempt had xruns"
  [ "$attempt" -lt 3 ] || fail "every bypassed recording had xruns: the machine is too busy to run JACK in time"
done

# jalv's `preset` applies a preset once `presets` has been run in the session
# (before it, jalv 1.6.6 ignores the command): the preset's values are set and
# printed. The recordings are done, so the louder preset changes nothing there.
uri=$(preset_uri "$bundle" "Clean room, open back")
[ -n "$uri" ] || fail "the bundle has no preset 'Clean room, open back'"
echo "preset $uri" >jalv-stdin
sleep 0.5

# End of stdin: jalv deactivates, cleans up and exits by itself.
kill "$feeder"
status=0
for _ in $(seq 100); do kill -0 "$jalv_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$jalv_pid" 2>/dev/null && fail "jalv did not exit at the end of its input"
wait "$jalv_pid" || status=$?
cat jalv.log
[ "$status" -eq 0 ] || fail "jalv exited with $status"
grep -qE "^Sample rate: +$rate Hz" jalv.log || fail "jalv did not report $rate Hz"
grep -qE "^level = -12\.0+$" jalv.log || fail "jalv did not apply level -12"
grep -qE "^enabled = 1\.0+$" jalv.log || fail "jalv does not show the enabled port at 1"
grep -qE "enabled = 0\.0+$" jalv.log || fail "jalv's console did not set enabled to 0"
# The last values printed (after the console's prompt "> ") are the preset's:
# level 0, cabinet 1.
last_value() { sed -n "s/^\(> \)\?$1 = //p" jalv.log | tail -1; }
[ "$(last_value level)" = 0.000000 ] && [ "$(last_value cabinet)" = 1.000000 ] ||
  fail "jalv's preset command did not apply 'Clean room, open back'"
# `presets` prints each preset as "URI (label)".
while IFS='|' read -r label _; do
  grep -qF "($label)" jalv.log || fail "jalv's presets command does not list '$label'"
done <"$(dirname "$0")/../presets/factory-presets.txt"

failures=0
"$wavcheck" sound recorded.wav || failures=$((failures + 1))
# The default spread detunes the sides, so they must differ.
"$wavcheck" differ recorded.wav 0 recorded.wav 1 -40 || failures=$((failures + 1))
# Bypassed, both outputs are the click exactly.
"$wavcheck" sound bypassed.wav || failures=$((failures + 1))
"$wavcheck" same bypassed.wav 0 bypassed.wav 2 0 || failures=$((failures + 1))
"$wavcheck" same bypassed.wav 1 bypassed.wav 2 0 || failures=$((failures + 1))
[ "$failures" -eq 0 ] || fail "the recording from jalv failed $failures checks"
echo "PASS"
