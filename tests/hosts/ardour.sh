#!/usr/bin/env bash
# Runs the plug-in in Ardour 7, headless (ardour7-lua on the dummy audio
# backend), as a user's session does: Velmorra on a stereo track, controls set
# through Ardour's parameter API, the session saved, loaded again and its
# session range exported through the master bus. The exports must equal
# lv2apply renders of the same input with the same controls; Ardour must show
# the controls and presets the bundle declares, and its bypass must go through
# the enabled port. Cabinet and bypass automated while notes ring must step no
# more than the steady renders around them. The Lua pieces are in ardour/.
#
# usage: ardour.sh BUNDLE_DIR WAVCHECK REPORT
source "$(dirname "$0")/common.sh"
source "$(dirname "$0")/impulse-response.sh"
bundle=$1
wavcheck=$2
report=$3
lua_dir=$(cd "$(dirname "$0")/ardour" && pwd)
presets_table=$(cd "$(dirname "$0")/../presets" && pwd)/factory-presets.txt
require_tools ardour7-lua sox lv2apply
export LV2_PATH VELMORRA_URI
LV2_PATH=$(stage_bundle "$bundle")
cd "$work_dir"

# Ardour keeps its configuration, caches and plug-in scan results in these
# folders; here they are the test's own, and so is HOME.
export HOME=$work_dir/home XDG_CONFIG_HOME=$work_dir/config XDG_CACHE_HOME=$work_dir/cache \
  XDG_DATA_HOME=$work_dir/data
mkdir -p "$HOME" "$XDG_CONFIG_HOME/ardour7/export" "$XDG_CACHE_HOME" "$XDG_DATA_HOME"
# The 32-bit float WAV export preset that export.lua asks for.
cp "$lua_dir"/float-wav.format "$lua_dir"/float-wav.preset "$XDG_CONFIG_HOME/ardour7/export/"

rate=48000
failures=0

# Runs one Lua piece in an ardour7-lua process of its own, its output in LOG
# ("--" lets negative numbers through to the script). Each takes 2 to 3 s; the
# time limit stops one that hangs. With $crash_retries, a process killed by a
# signal is run again that many times, saying so (see the impulse-response
# exports below).
ardour_lua() {  # log script args...
  local log=$1 script=$2 status attempt
  shift 2
  for ((attempt = 0; ; attempt++)); do
    status=0
    timeout 60 ardour7-lua -- "$lua_dir/$script" "$@" >"$log" 2>&1 || status=$?
    [ "$status" -gt 128 ] && [ "$status" -ne 137 ] && [ "$attempt" -lt "${crash_retries:-0}" ] || break
    echo "ardour7-lua $script $* was killed by signal $((status - 128)); once more"
  done
  if [ "$status" -ne 0 ]; then
    cat "$log" >&2
    fail "ardour7-lua $script $* exited with $status"
  fi
}

# A session named NAME whose track plays the mono float files LEFT and RIGHT,
# with controls set before saving.
make_session() {  # name left right [symbol value]...
  local name=$1
  shift
  ardour_lua "$name-make.log" make-session.lua "$work_dir/$name" "$name" "$rate" "$@"
  grep '^session ' "$name-make.log"
}

# Exports session NAME's range to OUT.wav; ACTIONS as export.lua takes them.
export_session() {  # name out [check|stopped symbol value]...
  local name=$1 out=$2
  shift 2
  ardour_lua "$out-export.log" export.lua "$work_dir/$name" "$name" "$work_dir" "$out" "$@"
  grep '^exported ' "$out-export.log"
  [ -f "$out.wav" ] || fail "the export wrote no $out.wav"
}

# The same input through lv2apply (one frame per run call).
render() {  # out input [symbol value]...
  local out=$1 in=$2 controls=() status=0
  shift 2
  while [ $# -gt 0 ]; do controls+=(-c "$1" "$2"); shift 2; done
  lv2apply -i "$in" -o "$out" "${controls[@]}" "$VELMORRA_URI" >"$out.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || { cat "$out.log" >&2; fail "lv2apply for $out exited with $status"; }
}

check() {
  "$wavcheck" "$@" || failures=$((failures + 1))
}

# An export matches its lv2apply render: not shifted (Velmorra reports no
# latency), within -90 dBFS (3.16e-5) everywhere and within -120 dBFS (1e-6)
# after the first 0.1 s. Ardour activates the plug-in with the controls'
# defaults and hands it the saved values in its first block; the silence gate
# closes in the silent pre-roll before the export and ends the level's glide.
check_export() {  # reference export
  check sound "$2"
  check same "$1" all "$2" all 3.16e-5
  check same "$1" all "$2" all 1e-6 0.1
}

# Input: plucked notes back to back, hard driven, different on the two sides
# (a swap would show), then 0.3 s of silence in which the gate closes. Within
# the phrase the gate stays open, so the block length does not matter.
phrase() {  # out notes...: "NOTE VOLUME SECONDS"...
  local out=$1 parts=() i=0 note
  shift
  for note in "$@"; do
    set -- $note
    sox -D -n -r "$rate" -c 1 -e floating-point -b 32 "$out-$i.wav" synth "$3" pluck "$1" vol "$2"
    parts+=("$out-$i.wav")
    i=$((i + 1))
  done
  sox -D "${parts[@]}" -e floating-point -b 32 "$out" pad 0 0.3
}
phrase left.wav "E2 0.5 0.5" "A2 0.25 0.4" "E3 0.6 0.4"
phrase right.wav "G2 0.3 0.6" "D3 0.5 0.7"
sox -D -M left.wav right.wav -e floating-point -b 32 stereo.wav

# What Ardour shows of the plug-in: no latency at the default 1x, the controls with the ranges,
# defaults, kinds and scale points the bundle declares (spread continuous, its
# points only labels; Ardour's Lua API does not show units), and the factory
# presets, each setting the values of the README's table.
ardour_lua describe.log describe.lua "$work_dir/describe" describe "$rate"
grep -v '^preset ' describe.log | grep -E '^(latency|control|point) ' >described.txt || true
cat >expected.txt <<'TABLE'
latency 0
control level|Output level|-30|12|0|linear
control cabinet|Cabinet|0|3|0|enumeration
point cabinet|0|Voicing A: 4x12 closed back
point cabinet|1|Voicing B: 2x12 open back
point cabinet|2|none
point cabinet|3|impulse response
control spread|Stereo spread|0|2|1|linear
point spread|0|identical
point spread|1|default
point spread|2|widest
control enabled|Enabled|0|1|1|toggle
control drive|Drive|-24|24|0|linear
control oversampling|Oversampling|1|4|1|enumeration
point oversampling|1|off
point oversampling|2|2×
point oversampling|4|4×
TABLE
diff -u expected.txt described.txt || fail "Ardour shows other controls (- expected, + Ardour)"
grep -qx "bypass through the enabled port" describe.log || fail "Ardour's bypass does not use the enabled port"
sed -n 's/^preset //p' describe.log >presets.txt
diff -u "$presets_table" presets.txt || fail "Ardour's presets differ (- expected, + Ardour)"
echo "Ardour shows the controls and $(wc -l <presets.txt) presets"

# Controls set through Ardour and saved, then the session loaded and exported.
make_session take left.wav right.wav level -6 cabinet 1 spread 0.5
export_session take take check level -6 check cabinet 1 check spread 0.5
render take-reference.wav stereo.wav level -6 cabinet 1 spread 0.5
check_export take-reference.wav take.wav

# A level change while the transport is stopped (the track feeds silence and
# the gate has closed) is what the next note plays at.
export_session take stopped-level stopped level -30
render stopped-level-reference.wav stereo.wav level -30 cabinet 1 spread 0.5
check_export stopped-level-reference.wav stopped-level.wav

# At 2x and 4x the plug-in reports 3 and 4 samples of latency, which Ardour
# compensates: the export lines up to the sample with the lv2apply render (which
# does not compensate) moved earlier by that many samples, its end padded with
# the silence the plug-in gives there.
for factor_latency in "2 3" "4 4"; do
  set -- $factor_latency
  make_session "over$1" left.wav right.wav level -6 cabinet 1 spread 0.5 oversampling "$1"
  export_session "over$1" "over$1" check oversampling "$1"
  render "over$1-late.wav" stereo.wav level -6 cabinet 1 spread 0.5 oversampling "$1"
  sox -D "over$1-late.wav" -e floating-point -b 32 "over$1-reference.wav" trim "$2s" pad "0" "$2s"
  check_export "over$1-reference.wav" "over$1.wav"
  # One sample out of line is far outside the tolerance.
  sox -D "over$1-late.wav" -e floating-point -b 32 "over$1-off-by-one.wav" trim "$(($2 - 1))s" pad 0 "$(($2 - 1))s"
  if "$wavcheck" same "over$1-off-by-one.wav" all "over$1.wav" all 3.16e-5 >/dev/null; then
    fail "the ${1}x export matches a render one sample late as well"
  fi
done

# Ardour's own bypass (the insert's bypass button), set before the export: the
# plug-in stays active and passes the input through exactly.
export_session take ardour-bypass bypass
check same stereo.wav all ardour-bypass.wav all 0

# The cabinet automated in steps while notes ring (1 at the start, as saved),
# in the first, second and third note: each switch steps no more than 1.25
# times the steady renders of both voicings around it, and each voicing plays
# as its steady render once its fade is over (20 ms, and at most one of
# Ardour's 1024-frame cycles late).
switches=(0.25 0.62 1.05)
export_session take cabinet-automated automate cabinet 0 1 automate cabinet ${switches[0]} 0 \
  automate cabinet ${switches[1]} 1 automate cabinet ${switches[2]} 0
render cabinet0-reference.wav stereo.wav level -6 cabinet 0 spread 0.5
check steps cabinet-automated.wav take-reference.wav,cabinet0-reference.wav "$(IFS=,; echo "${switches[*]}")"
check same take-reference.wav all cabinet-automated.wav all 1e-6 0.1 ${switches[0]}
check same cabinet0-reference.wav all cabinet-automated.wav all 1e-4 0.35 ${switches[1]}
check same take-reference.wav all cabinet-automated.wav all 1e-4 0.72 ${switches[2]}
check same cabinet0-reference.wav all cabinet-automated.wav all 1e-4 1.15

# The bypass automated the same way: the dry input exactly once the fade is
# over, and the amp back 150 ms after re-enabling, within 1 % of its peak
# (take-reference peaks above 0.1, so 1e-3 is less than that).
export_session take bypass-automated automate enabled 0 1 automate enabled 0.3 0 automate enabled 0.8 1
check steps bypass-automated.wav take-reference.wav,stereo.wav 0.3,0.8
check same stereo.wav all bypass-automated.wav all 0 0.345 0.8
check same take-reference.wav all bypass-automated.wav all 1e-3 0.975

# --- An impulse-response file. Ardour's Lua API has no call that sets a
# plug-in's property (the editor window's file chooser does it in the GUI), but
# loading a preset restores the plug-in's state, and so does loading a session:
# a preset naming the file and setting cabinet 3, loaded into a new session,
# saved with it, the session loaded again and exported. The export must be the
# convolution of lv2apply's render with cabinet "none" with the plug-in's taps.
# Over a hum starting at its peak, so that the gate opens at the first frame
# and stays open to the end in both, and every frame goes through the amp.
#
# Ardour 7.3 kills its own process in about two exports of five of a session
# with the file loaded: a free() of an invalid pointer or a broken chunk in its
# export teardown (PortExportChannel or ExportFormatSpecification freed, in the
# audio thread finishing the export or when Lua collects the export handle),
# or a segfault in the butler thread. The chunk is broken by Ardour's own
# export data: with glibc's malloc checks the bytes over its header are the
# export's last 1024-frame block of one channel as it reaches the master bus,
# after the track's fader (at -6 dB they equal the exported samples, half of
# what the plug-in wrote), in or just before the buffer PortExportChannel
# frees. It still crashes with the plug-in deactivated (it then never runs),
# with its run reduced to a copy (3 of 16) and with its patch:Set on the
# notify port left out (4 of 16; otherwise 160 bytes in Ardour's 32 kB
# buffer), and was never seen in sixty exports of the session without a file.
# Those exports are run again, up to eight times (all nine dying at that rate:
# about 1 in 4000).
make_ir_file "$work_dir/cabinet.wav"
prepare_taps "$report" "$work_dir/cabinet.wav" "$rate" taps.f32
write_ir_preset_bundle "$LV2_PATH/own-cabinet.lv2" "Own cabinet" "$work_dir/cabinet.wav" >/dev/null
sox -D -n -r "$rate" -c 1 -e floating-point -b 32 hum.wav synth "$(soxi -s left.wav)s" sine 82.4 0 25 vol 0.001
for side in left right; do
  sox -D -m "$side.wav" hum.wav -e floating-point -b 32 "$side-hum.wav"
done
sox -D -M left-hum.wav right-hum.wav -e floating-point -b 32 stereo-hum.wav
# The plug-in state a session's file points to (Ardour writes a new state
# folder when the state changed).
saved_state() {  # session
  local folder
  folder=$(sed -n 's/.*<lv2 [^>]*state-dir="\([^"]*\)".*/\1/p' "$1/$1.ardour")
  [ -n "$folder" ] || fail "session $1 holds no plug-in state"
  echo "$1"/plugins/*/"$folder"/state.ttl
}
names_file() { grep -qF "<$ir_property> <cabinet.wav>" "$(saved_state own)"; }
make_session own left-hum.wav right-hum.wav preset "Own cabinet"
names_file || fail "the saved session's plug-in state does not name the file: $(cat "$(saved_state own)")"
echo "the session's plug-in state, $(saved_state own): $(grep -F "<$ir_property>" "$(saved_state own)")"
crash_retries=8 export_session own own check cabinet 3
render own-none.wav stereo-hum.wav cabinet 2
ir_reference own-none.wav taps.f32 own-reference.wav
check_export own-reference.wav own.wav
check differ own-none.wav all own.wav all -20

# The file gone when the session is loaded: the plug-in says so and plays
# "none", and the session saved then still names the file, so that once the
# file is back the session plays it again.
mv cabinet.wav cabinet-away.wav
crash_retries=8 export_session own own-missing check cabinet 3 save
check_export own-none.wav own-missing.wav
names_file || fail "saved without the file, the session no longer names it: $(cat "$(saved_state own)")"
mv cabinet-away.wav cabinet.wav
crash_retries=8 export_session own own-back check cabinet 3
check_export own-reference.wav own-back.wav

[ "$failures" -eq 0 ] || fail "$failures export checks failed"
echo "PASS"
