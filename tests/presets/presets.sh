#!/usr/bin/env bash
# Checks the bundle's factory presets as hosts see them through lilv: lv2info
# lists exactly the expected preset labels, every preset sets all three controls
# and nothing else (no preset bypasses the plug-in) and applies to Velmorra,
# and (with the library) loading a preset by its label in lv2file renders
# exactly what setting its three values by hand renders.
#
# usage: presets.sh BUNDLE_DIR [--with-binary WAVCHECK]
source "$(dirname "$0")/../hosts/common.sh"
bundle=$1
with_binary=false
if [ "${2:-}" = --with-binary ]; then
  with_binary=true
  wavcheck=${3:?usage: presets.sh BUNDLE_DIR [--with-binary WAVCHECK]}
fi
require_tools lv2info serdi

# label|level|cabinet|spread|drive, sorted by label: the README's table.
cp "$(dirname "$0")/factory-presets.txt" "$work_dir/expected.txt"

lv2_path=$(stage_bundle "$bundle")
LV2_PATH=$lv2_path lv2info "$VELMORRA_URI" >"$work_dir/info.txt"
# The labels follow the "Presets:" line, one per line, up to the first blank line.
awk '/^\tPresets:/ { on = 1; next } on && /^[[:space:]]*$/ { exit } on { sub(/^[[:space:]]+/, ""); print }' \
  "$work_dir/info.txt" | sort >"$work_dir/labels.txt"
cut -d'|' -f1 "$work_dir/expected.txt" | sort >"$work_dir/expected-labels.txt"
if ! diff -u "$work_dir/expected-labels.txt" "$work_dir/labels.txt"; then
  fail "lv2info lists other presets (- expected, + lv2info)"
fi
echo "lv2info lists $(wc -l <"$work_dir/labels.txt") presets"

# Every preset in the manifest is described in presets.ttl, applies to the
# plug-in there, and gives a value to each control symbol exactly once.
pset='http://lv2plug.in/ns/ext/presets#'
lv2='http://lv2plug.in/ns/lv2core#'
rdfs='http://www.w3.org/2000/01/rdf-schema#'
serdi -i turtle -o ntriples "$bundle/manifest.ttl" >"$work_dir/manifest.nt"
serdi -i turtle -o ntriples "$bundle/presets.ttl" >"$work_dir/presets.nt"
awk -v t="<${pset}Preset>" '$3 == t { print $1 }' "$work_dir/manifest.nt" | sort >"$work_dir/manifest-presets.txt"
awk -v t="<${pset}Preset>" '$3 == t { print $1 }' "$work_dir/presets.nt" | sort >"$work_dir/described-presets.txt"
diff -u "$work_dir/manifest-presets.txt" "$work_dir/described-presets.txt" ||
  fail "the manifest and presets.ttl name different presets"
awk -v lv2="$lv2" -v pset="$pset" -v rdfs="$rdfs" -v plugin="<$VELMORRA_URI>" '
  { object = $3; for (i = 4; i < NF; i++) object = object " " $i }
  $2 == "<" lv2 "appliesTo>" && object == plugin { applies[$1] = 1 }
  $2 == "<" rdfs "label>" { label[$1] = object }
  $2 == "<" lv2 "port>" { owner[object] = $1 }
  $2 == "<" lv2 "symbol>" { symbol[$1] = object }
  $2 == "<" pset "value>" { value[$1] = object }
  END {
    for (port in owner) {
      s = symbol[port]; gsub(/"/, "", s)
      v = value[port]; sub(/^"/, "", v); sub(/".*/, "", v)
      p = owner[port]; count[p, s]++; values[p, s] = v + 0
      # Loading a preset never bypasses the plug-in: no preset holds enabled.
      if (s != "level" && s != "cabinet" && s != "spread" && s != "drive") { extra[p] = extra[p] " " s }
    }
    for (p in label) {
      l = label[p]; gsub(/"/, "", l)
      if (!(p in applies)) { print "preset " l " does not apply to the plug-in" > "/dev/stderr"; bad = 1 }
      if (p in extra) { print "preset " l " also sets" extra[p] > "/dev/stderr"; bad = 1 }
      for (i = 1; i <= 4; i++) {
        s = (i == 1) ? "level" : (i == 2) ? "cabinet" : (i == 3) ? "spread" : "drive"
        if (count[p, s] != 1) { print "preset " l " sets " s " " count[p, s] + 0 " times" > "/dev/stderr"; bad = 1 }
      }
      printf "%s|%g|%g|%g|%g\n", l, values[p, "level"], values[p, "cabinet"], values[p, "spread"], values[p, "drive"]
    }
    exit bad
  }' "$work_dir/presets.nt" | sort >"$work_dir/values.txt" || fail "presets.ttl is incomplete"
if ! diff -u "$work_dir/expected.txt" "$work_dir/values.txt"; then
  fail "preset values differ (- expected, + presets.ttl)"
fi

if $with_binary; then
  require_tools lv2file sox
  cd "$work_dir"
  sox -D -n -r 48000 -c 2 -e floating-point -b 32 input.wav synth 0.5 sine 220 vol 0.3
  render() {  # output [lv2file options]...
    local out=$1 status=0
    shift
    LV2_PATH=$lv2_path lv2file --ignore-clipping -c 1:in_l -c 2:in_r -i input.wav -o "$out" "$@" \
      "$VELMORRA_URI" >"$out.log" 2>&1 || status=$?
    [ "$status" -eq 0 ] || { cat "$out.log" >&2; fail "lv2file $* exited with $status"; }
  }
  i=0
  while IFS='|' read -r label level cabinet spread drive; do
    render "preset$i.wav" -P "$label"
    render "manual$i.wav" -p "level:$level" -p "cabinet:$cabinet" -p "spread:$spread" -p "drive:$drive"
    # Sample data only: the files' headers carry a time stamp.
    "$wavcheck" identical "preset$i.wav" "manual$i.wav" >/dev/null ||
      fail "preset '$label' renders differently from its values"
    echo "preset '$label' renders as level $level, cabinet $cabinet, spread $spread, drive $drive"
    i=$((i + 1))
  done <"$work_dir/expected.txt"
fi
echo "PASS"
