# Helpers of the host tests that set an impulse-response file (sourced after
# common.sh, not run): the test's own file, the taps the plug-in makes of it,
# the reference output computed from a render with cabinet "none", and a state
# that names the file.

# The file's property, as the bundle declares it.
ir_property="$VELMORRA_URI#impulse_response"

# A stereo impulse response made here, never taken from elsewhere: decaying
# noise bursts, each side filtered differently (so that a swap of the sides
# shows), 24-bit at 44.1 kHz and 1.2 s long, so that the plug-in resamples it
# and cuts it to its 1 s limit. sox -R makes the same noise every time.
make_ir_file() {  # out.wav
  sox -R -D -n -r 44100 -c 1 -b 24 "$work_dir/ir-left.wav" synth 1.2 whitenoise vol 0.4 highpass 90 lowpass 3000 fade l 0 1.2 1.2
  sox -R -D -n -r 44100 -c 1 -b 24 "$work_dir/ir-right.wav" synth 1.2 pinknoise vol 0.4 highpass 120 lowpass 5000 fade l 0 1.2 1.2
  sox -D -M "$work_dir/ir-left.wav" "$work_dir/ir-right.wav" "$1"
}

# The taps the plug-in plays for FILE at RATE, as raw floats in TAPS; the
# figures velmorra-report prints go to TAPS.txt and into $taps_figures. Checks
# that the 1.2 s file was cut to at most 1 s.
prepare_taps() {  # report file rate taps
  "$1" taps "$2" "$3" "$4" >"$4.txt" || fail "velmorra-report could not prepare the taps of $2"
  taps_figures=$(cat "$4.txt")
  echo "taps of $2 at $3 Hz: $taps_figures"
  local taps cut
  taps=$(figure taps) cut=$(figure cut)
  [ "$cut" = 1 ] && [ "$taps" -le "$3" ] && [ "$taps" -gt $(($3 * 99 / 100)) ] ||
    fail "the 1.2 s file gave $taps taps at $3 Hz (cut: $cut): not cut to 1 s"
}
figure() {  # name: the value after it in $taps_figures
  awk -v name="$1" '{ for (i = 1; i < NF; i++) if ($i == name) print $(i + 1) }' <<<"$taps_figures"
}

# OUT.wav: what the plug-in plays with the file whose taps are in TAPS, computed
# from NONE.wav, its render of the same input with cabinet "none" at level 0 dB.
ir_reference() {  # none.wav taps out.wav
  local rate
  rate=$(soxi -r "$1")
  sox -D "$1" -t f32 "$work_dir/reference-none.f32"
  "$(numpy_python)" "$(dirname "${BASH_SOURCE[0]}")/ir-reference.py" "$work_dir/reference-none.f32" "$2" \
    "$(figure channels)" "$(figure scale_taps)" "$(figure scale_none)" "$work_dir/reference-out.f32" ||
    fail "the reference convolution failed"
  sox -D -t f32 -r "$rate" -c 2 "$work_dir/reference-out.f32" -e floating-point -b 32 "$3"
}

# The first Python with numpy: Debian's, which python3-numpy installs into,
# ahead of any other python3 on the PATH.
numpy_python() {
  local python
  for python in /usr/bin/python3 python3; do
    "$python" -c 'import numpy' 2>/dev/null && { echo "$python"; return; }
  done
  fail "no python3 with numpy (scripts/install-deps.sh installs python3-numpy)"
}

# A preset (an LV2 state) in FILE that sets the cabinet to the impulse response
# and names IR as its file: as a host writes one with the file set. Its subject
# is the file itself, so that it serves as a preset bundle's preset and as a
# state folder's state.ttl.
write_ir_state() {  # file label ir
  cat >"$1" <<TTL
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
@prefix state: <http://lv2plug.in/ns/ext/state#> .

<>
	a pset:Preset ;
	lv2:appliesTo <$VELMORRA_URI> ;
	rdfs:label "$2" ;
	lv2:port [ lv2:symbol "cabinet" ; pset:value 3.0 ] ;
	state:state [ <$ir_property> <file://$3> ] .
TTL
}

# The same state as a preset in a bundle of its own, DIR (e.g. in LV2_PATH,
# where hosts find it); prints the preset's URI.
write_ir_preset_bundle() {  # dir label ir
  mkdir -p "$1"
  write_ir_state "$1/own-cabinet.ttl" "$2" "$3"
  cat >"$1/manifest.ttl" <<TTL
@prefix lv2: <http://lv2plug.in/ns/lv2core#> .
@prefix pset: <http://lv2plug.in/ns/ext/presets#> .
@prefix rdfs: <http://www.w3.org/2000/01/rdf-schema#> .
<own-cabinet.ttl> a pset:Preset ; lv2:appliesTo <$VELMORRA_URI> ; rdfs:seeAlso <own-cabinet.ttl> .
TTL
  echo "file://$1/own-cabinet.ttl"
}
