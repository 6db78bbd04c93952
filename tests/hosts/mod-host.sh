#!/usr/bin/env bash
# Runs the plug-in in mod-host, the LV2 host of 64-bit Arm pedalboards, on a
# JACK server of its own (dummy driver), driven through mod-host's socket
# protocol as a pedalboard's front end drives it: add, connect, param_set and
# param_get for every control (out-of-range values too), eight instances,
# cpu_load, bypass, preset_load for every factory preset, preset_save and
# loading the saved preset back, remove. JackPlayRecord plays plucked notes into
# the instances and records their outputs from the same frame on; the
# recordings are compared with lv2apply renders of the same input (a recording
# with xruns is made again). Then the impulse-response file: patch_set and
# patch_get of it, what mod-host reports back, bad paths, the file in a saved
# preset; the recording with the file is compared with the convolution of a
# cabinet-"none" recording of the same run with the taps the plug-in made.
# Skips (exit 77) when mod-host is not installed. Every process is stopped by
# its pid when the script ends, the server last.
#
# usage: mod-host.sh BUNDLE_DIR WAVCHECK JACKPLAYRECORD REPORT
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/impulse-response.sh"
source "$(dirname "$0")/jack-play-record.sh"
bundle=$1
wavcheck=$2
playrecord=$3
report=$4
if ! command -v mod-host >/dev/null 2>&1; then
  echo "SKIP: mod-host is not installed (it is not packaged by Debian; see README, Using it in a host)"
  exit 77
fi
require_tools jackd jack_wait jack_lsp sox lv2apply serdi
export LV2_PATH
LV2_PATH=$(stage_bundle "$bundle")
presets_table=$(cd "$(dirname "$0")/../presets" && pwd)/factory-presets.txt
cd "$work_dir"

rate=48000
start_jack_server "velmorra-test-$$-mod-host" "$rate" 1024

# mod-host takes a command port and the next one for its feedback messages,
# both on the loopback address. A port pair in use elsewhere makes it exit:
# then the next pair is tried.
started=no
for attempt in 0 1 2 3 4; do
  port=$((20000 + ($$ * 2 + attempt * 2) % 20000))
  mod-host -n -p "$port" -f "$((port + 1))" >mod-host.log 2>&1 &
  mod_host_pid=$!
  background_pids+=($mod_host_pid)
  for ((i = 0; i < 100; i++)); do
    grep -q 'mod-host ready' mod-host.log && { started=yes; break; }
    kill -0 "$mod_host_pid" 2>/dev/null || break
    sleep 0.1
  done
  [ "$started" = yes ] && break
done
[ "$started" = yes ] || { cat mod-host.log >&2; fail "mod-host did not start"; }
# It answers commands only once both sockets are connected; the feedback
# messages are kept for the log.
exec 3<>"/dev/tcp/127.0.0.1/$port"
exec 4<>"/dev/tcp/127.0.0.1/$((port + 1))"
cat <&4 >feedback.log &
background_pids+=($!)

# Commands and replies are strings ended by a NUL byte; a reply is
# "resp STATUS [VALUE]", a negative status an error.
reply=""
send() {  # command: sends it and leaves the reply in $reply
  printf '%s\0' "$1" >&3
  IFS= read -r -d '' -t 20 -u 3 reply || fail "mod-host did not answer '$1'"
  echo "$1 -> $reply" >>protocol.log
}
expect() {  # command expected-reply
  send "$1"
  [ "$reply" = "$2" ] || fail "mod-host answered '$1' with '$reply', expected '$2'"
}
param() {  # instance symbol: prints the value param_get reports
  send "param_get $1 $2"
  [[ $reply =~ ^resp\ 0\ (-?[0-9.]+)$ ]] || fail "param_get $1 $2 gave '$reply'"
  echo "${BASH_REMATCH[1]}"
}
expect_param() {  # instance symbol value (as param_get prints it, %.4f)
  local got
  got=$(param "$1" "$2")
  [ "$got" = "$3" ] || fail "instance $1: $2 reads $got, expected $3"
}

# Plucked notes, left and right equal, after half a second of silence in which
# the freshly added instances' silence gates close as the offline render's
# does; the gaps after the notes let the gate close and reopen between them.
notes() {  # output (gap: the pause after each note)
  local out=$1 parts=() i=0 note
  sox -D -n -r "$rate" -c 1 -e floating-point -b 32 lead.wav trim 0 0.5
  for note in "E2 0.5" "A2 0.1" "D3 0.02" "G3 0.004"; do
    set -- $note
    sox -D -n -r "$rate" -c 1 -e floating-point -b 32 "note$i.wav" synth 0.6 pluck "$1" vol "$2" pad 0 "$gap"
    parts+=("note$i.wav")
    i=$((i + 1))
  done
  sox -D lead.wav "${parts[@]}" -c 2 -e floating-point -b 32 "$out"
}
gap=0.3 notes notes.wav
# Without gaps and over a hum ten times the gate's threshold the gate stays
# open: for the bypass, whose fades run only while the amp plays.
gap=0 notes gapless.wav
sox -D -n -r "$rate" -c 2 -e floating-point -b 32 hum.wav synth 3.5 sine 82.4 vol 0.001
sox -D -m -v 1 gapless.wav -v 1 hum.wav -e floating-point -b 32 continuous.wav trim 0 3.5

# JackPlayRecord connects the instances through mod-host, as a pedalboard does.
connect_ports() { expect "connect $1 $2" "resp 0"; }

failures=0
check() {
  "$wavcheck" "$@" || failures=$((failures + 1))
}
# lv2apply's render of what the instances were given, after half a second of
# silence in which its gate closes, as the instances' gates had before the notes.
reference() {  # name [SYM VAL]...
  local name=$1 controls=()
  shift
  while [ $# -gt 0 ]; do controls+=(-c "$1" "$2"); shift 2; done
  sox -D "$name-input.wav" -e floating-point -b 32 "$name-led.wav" pad 0.5 0
  lv2apply -i "$name-led.wav" -o "$name-lv2apply-led.wav" "${controls[@]}" "$VELMORRA_URI" \
    >"$name-lv2apply.log" 2>&1 || { cat "$name-lv2apply.log" >&2; fail "lv2apply failed for $name"; }
  sox -V1 -D "$name-lv2apply-led.wav" -e floating-point -b 32 "$name-lv2apply.wav" trim 0.5
}

# --- add, the controls as the bundle declares them
expect "add \"$VELMORRA_URI\" 0" "resp 0"
wait_for 10 has_ports effect_0:out_r || fail "mod-host's effect_0 has no ports in JACK"
expect_param 0 level 0.0000
expect_param 0 cabinet 0.0000
expect_param 0 spread 1.0000
expect_param 0 enabled 1.0000

# --- param_set then param_get: values in range read back as set, values beyond
# a range as its end (mod-host clamps to the declared range; the plug-in would
# clamp too); a symbol that does not exist is refused.
while read -r symbol value reads; do
  expect "param_set 0 $symbol $value" "resp 0"
  expect_param 0 "$symbol" "$reads"
done <<'CONTROLS'
level -7.5 -7.5000
level 12 12.0000
level 40 12.0000
level -1e9 -30.0000
cabinet 1 1.0000
cabinet 7 3.0000
cabinet -2 0.0000
spread 0.25 0.2500
spread 7 2.0000
spread -1 0.0000
enabled 0 0.0000
enabled 5 1.0000
CONTROLS
expect "param_set 0 presence 1" "resp -103"
expect "param_get 0 presence" "resp -103"

# Instances N... added afresh (every earlier one removed), with the controls
# given, then the commands in $after_adding, and a second of silence in which
# their gates close before the notes.
fresh_instances() {  # "N..." level cabinet spread
  local n
  expect "remove -1" "resp 0"
  wait_for 10 bash -c '! jack_lsp | grep -q "^effect_"' || fail "removed instances still have ports in JACK"
  for n in $1; do
    expect "add \"$VELMORRA_URI\" $n" "resp $n"  # add answers with the instance
    expect "param_set $n level $2" "resp 0"
    expect "param_set $n cabinet $3" "resp 0"
    expect "param_set $n spread $4" "resp 0"
    wait_for 10 has_ports "effect_$n:out_r" || fail "mod-host's effect_$n has no ports in JACK"
  done
  eval "${after_adding:-}"
  sleep 1
}
# A recording compares with a render only if no cycle was late: JACK skips a
# late client's cycle. On a loaded machine the instances start afresh and play
# again, up to three times.
record_without_xruns() {  # "instances" level cabinet spread, then record's arguments
  local instances=$1 controls=("$2" "$3" "$4") attempt
  shift 4
  for attempt in 1 2 3; do
    fresh_instances "$instances" "${controls[@]}"
    record "$@"
    [ "$xruns" -eq 0 ] && return 0
    echo "attempt $attempt of $1 had $xruns xruns"
  done
  fail "every recording of $1 had xruns: the machine is too busy to run JACK in time"
}

# --- eight instances with the same controls, beyond the ranges as a careless
# front end might send them; they play what lv2apply plays with the ends of the
# ranges.
record_without_xruns "0 1 2 3 4 5 6 7" -6 4 2 notes 3.5 "effect_0 effect_7" \
  'sleep 1; send cpu_load; echo "cpu_load with 8 instances playing: $reply"; load=$reply'
[[ $load =~ ^resp\ 0\ ([0-9.]+)$ ]] || fail "cpu_load gave '$load'"
awk -v l="${BASH_REMATCH[1]}" 'BEGIN { exit !(l > 0 && l < 100) }' || fail "cpu_load $load is no load in per cent"
# The instances were given the file from its first sound on.
sox -D notes.wav -e floating-point -b 32 notes-played.wav trim 0.5 3.5
check same notes-played.wav all notes-input.wav all 0
reference notes level -6 cabinet 3 spread 2
check sound notes-effect_0.wav
# Bit for bit until the silence gate first closes after the first note (at the
# end of a 1024-frame cycle here, after the frame it is due in lv2apply); from
# there on the notes start from states that differ by less than its threshold.
check same notes-lv2apply.wav all notes-effect_0.wav all 0 0 0.6
check same notes-lv2apply.wav all notes-effect_0.wav all 1e-4
check same notes-effect_0.wav all notes-effect_7.wav all 0

# --- bypass: mod-host drives the enabled port, so the plug-in fades to the dry
# input over 20 ms, passes it through exactly, and fades back when re-enabled,
# without a step beyond those the amp and the dry signal make themselves.
record_without_xruns 0 -6 1 2 continuous 3 effect_0 'sleep 1; expect "bypass 0 1" "resp 0"; expect_param 0 enabled 0.0000;
  sleep 1; expect "bypass 0 0" "resp 0"; expect_param 0 enabled 1.0000'
reference continuous level -6 cabinet 1 spread 2
seconds_in() { sed -n 's/.* at frame [0-9]* (\([0-9.]*\) s).*/\1/p' "$1"; }
"$wavcheck" diverge continuous-lv2apply.wav all continuous-effect_0.wav all 0 >bypass-start.txt ||
  fail "the recording never leaves the render: mod-host's bypass did not reach the plug-in"
bypassed_at=$(seconds_in bypass-start.txt)
dry_from=$(awk -v t="$bypassed_at" 'BEGIN { print t + 0.02 }')
"$wavcheck" diverge continuous-input.wav all continuous-effect_0.wav all 0 "$dry_from" >bypass-end.txt ||
  fail "the plug-in stayed bypassed after 'bypass 0 0'"
enabled_at=$(seconds_in bypass-end.txt)
cat bypass-start.txt bypass-end.txt
awk -v a="$bypassed_at" -v b="$enabled_at" 'BEGIN { exit !(a > 0.5 && b - a > 0.5) }' ||
  fail "bypassed from $bypassed_at s to $enabled_at s: not the second between the commands"
# Up to the frame before the one diverge named (its time is rounded to 1 us).
dry_to=$(awk -v t="$enabled_at" -v r=$rate 'BEGIN { print t - 0.5 / r }')
check same continuous-input.wav all continuous-effect_0.wav all 0 "$dry_from" "$dry_to"
check steps continuous-effect_0.wav continuous-lv2apply.wav,continuous-input.wav "$bypassed_at,$enabled_at"
# Re-enabled, the amp restarts from rest under a 20 ms fade: 50 ms later it is
# within 1e-4 (-80 dBFS) of the instance that was never bypassed.
check same continuous-lv2apply.wav all continuous-effect_0.wav all 1e-4 "$(awk -v t="$enabled_at" 'BEGIN { print t + 0.05 }')"

# --- presets: preset_load sets the four controls of each factory preset and
# leaves the bypass as it is.
expect "bypass 0 1" "resp 0"
while IFS='|' read -r label level cabinet spread drive; do
  uri=$(preset_uri "$bundle" "$label")
  [ -n "$uri" ] || fail "presets.ttl has no preset labelled '$label'"
  expect "preset_load 0 \"$uri\"" "resp 0"
  expect_param 0 level "$(printf '%.4f' "$level")"
  expect_param 0 cabinet "$(printf '%.4f' "$cabinet")"
  expect_param 0 spread "$(printf '%.4f' "$spread")"
  expect_param 0 drive "$(printf '%.4f' "$drive")"
  expect_param 0 enabled 0.0000
done <"$presets_table"
expect "bypass 0 0" "resp 0"
echo "preset_load: $(wc -l <"$presets_table") presets"

# --- preset_save writes a preset bundle that mod-host loads back. It stores the
# enabled port with the others, as mod-host saves every control input.
expect "param_set 0 level -4.5" "resp 0"
expect "param_set 0 cabinet 1" "resp 0"
expect "param_set 0 spread 0.5" "resp 0"
expect "preset_save 0 \"Saved here\" \"$work_dir/saved.lv2\" saved.ttl" "resp 0"
[ -f saved.lv2/manifest.ttl ] && [ -f saved.lv2/saved.ttl ] || fail "preset_save wrote no preset bundle"
expect "bundle_add \"$work_dir/saved.lv2\"" "resp 0"
expect "preset_load 0 \"$(preset_uri "$bundle" "Quiet practice")\"" "resp 0"
expect "preset_load 0 \"file://$work_dir/saved.lv2/saved.ttl\"" "resp 0"
expect_param 0 level -4.5000
expect_param 0 cabinet 1.0000
expect_param 0 spread 0.5000
expect_param 0 enabled 1.0000

# --- the impulse-response file, set with patch_set on instances playing cabinet
# 3 ("impulse response"): 0 gets the file; 1 the file, then a folder and a path
# that does not exist, which must leave the file playing; 2 only the path that
# does not exist, which must leave it playing "none". The plug-in reports each
# load or refusal through the host's log, which mod-host prints.
make_ir_file "$work_dir/cabinet.wav"
prepare_taps "$report" "$work_dir/cabinet.wav" "$rate" taps.f32
missing=$work_dir/no-such-cabinet.wav
loads() { grep -c 'Velmorra: impulse response .*taps at' mod-host.log || true; }
refusals() { grep -c 'not loaded (the cabinet playing stays)' mod-host.log || true; }
set_files() {
  local loads_before refusals_before
  loads_before=$(loads) refusals_before=$(refusals)
  expect "patch_set 0 \"$ir_property\" \"$work_dir/cabinet.wav\"" "resp 0"
  expect "patch_set 1 \"$ir_property\" \"$work_dir/cabinet.wav\"" "resp 0"
  wait_for 10 eval '[ "$(loads)" -ge $((loads_before + 2)) ]' || fail "the plug-in did not report loading the file twice"
  expect "patch_set 1 \"$ir_property\" \"$work_dir\"" "resp 0"
  expect "patch_set 1 \"$ir_property\" \"$missing\"" "resp 0"
  expect "patch_set 2 \"$ir_property\" \"$missing\"" "resp 0"
  wait_for 10 eval '[ "$(refusals)" -ge $((refusals_before + 3)) ]' || fail "the plug-in did not report three bad paths"
}
# The notes over a hum that starts at its peak: the gates, closed since the
# instances were added, open at the first frame and stay open, so that every
# frame of the recording went through the amp.
sox -D -n -r "$rate" -c 2 -e floating-point -b 32 hum-from-peak.wav synth 3.5 sine 82.4 0 25 vol 0.001
sox -D -m -v 1 gapless.wav -v 1 hum-from-peak.wav -e floating-point -b 32 with-file.wav trim 0 3.5
after_adding=set_files record_without_xruns "0 1 2" 0 3 1 with-file 3 "effect_0 effect_1 effect_2" ''
grep 'Velmorra: ' mod-host.log | sed 's/\x1b\[[0-9;]*m//g' | tail -5
# Cabinet "none" is the speaker voltage times its output scale, so the
# recording of instance 2 gives what the file's cabinet must make of the same
# speaker voltages in this very run: the same block boundaries, the same gate.
ir_reference with-file-effect_2.wav taps.f32 with-file-reference.wav
check same with-file-reference.wav all with-file-effect_0.wav all 1e-6
check differ with-file-effect_2.wav all with-file-effect_0.wav all -20
check same with-file-effect_0.wav all with-file-effect_1.wav all 0

# patch_get: the plug-in answers on its notify port, which mod-host reports on
# its feedback socket as "patch_set INSTANCE PROPERTY p PATH" once the client
# has said it is ready for more (output_data_ready).
feedback_lines() { tr '\0' '\n' <feedback.log | grep -cFx "$1" || true; }
expect_feedback() {  # instance path
  local line="patch_set $1 $ir_property p $2" before
  before=$(feedback_lines "$line")
  expect "patch_get $1 \"$ir_property\"" "resp 0"
  wait_for 10 eval 'send output_data_ready; [ "$(feedback_lines "$line")" -gt "$before" ]' ||
    fail "mod-host reported no '$line' after patch_get $1 (feedback: $(tr '\0' '|' <feedback.log | tail -c 400))"
  echo "feedback: $line"
}
expect_feedback 0 "$work_dir/cabinet.wav"
expect_feedback 1 "$work_dir/cabinet.wav"
expect_feedback 2 ""

# preset_save stores the file in the preset (lilv links it into the preset's
# bundle, the state naming the link); preset_load sets it on another instance.
expect "preset_save 0 \"Own cabinet\" \"$work_dir/own-cabinet.lv2\" own-cabinet.ttl" "resp 0"
grep -qF "<$ir_property>" own-cabinet.lv2/own-cabinet.ttl || fail "the saved preset does not name the file"
cmp -s cabinet.wav "own-cabinet.lv2/$(sed -n "s|.*<$ir_property> <\(.*\)>.*|\1|p" own-cabinet.lv2/own-cabinet.ttl)" ||
  fail "the saved preset's file is not the file set: $(cat own-cabinet.lv2/own-cabinet.ttl)"
expect "bundle_add \"$work_dir/own-cabinet.lv2\"" "resp 0"
loads_before=$(loads)
expect "preset_load 2 \"file://$work_dir/own-cabinet.lv2/own-cabinet.ttl\"" "resp 0"
wait_for 10 eval '[ "$(loads)" -gt "$loads_before" ]' || fail "loading the saved preset did not load the file"
expect_param 2 cabinet 3.0000
expect_feedback 2 "$work_dir/own-cabinet.lv2/cabinet.wav"

expect "remove -1" "resp 0"
wait_for 10 bash -c '! jack_lsp | grep -q "^effect_"' || fail "the removed instance still has ports in JACK"
echo "$(wc -l <protocol.log) commands answered"

[ "$failures" -eq 0 ] || fail "$failures checks of mod-host's audio failed"
echo "PASS"
