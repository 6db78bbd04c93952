#!/usr/bin/env bash
# Checks the bundle as an LV2 host sees it through lilv: lv2ls finds exactly the
# Velmorra plug-in, and lv2info shows its class and its ports with their
# symbols, kinds and stereo groups; the control ports' ranges, defaults and
# whole-number flags are those of the library's control table (listed by
# CONTROL_TABLE), their labelled values and units those below, and the plug-in library
# the bundle names is in it.
#
# usage: lilv-metadata.sh BUNDLE_DIR CONTROL_TABLE [VOCABULARY_DIR]
source "$(dirname "$0")/common.sh"
bundle=$1
control_table=$2
vocabulary_dir=${3:-/usr/lib/lv2}
require_tools lv2ls lv2info serdi

lv2_path=$(stage_bundle "$bundle")

listed=$(LV2_PATH=$lv2_path lv2ls)
[ "$listed" = "$VELMORRA_URI" ] || fail "lv2ls lists '$listed', expected exactly $VELMORRA_URI"

LV2_PATH=$lv2_path lv2info "$VELMORRA_URI" >"$work_dir/info.txt"
cat "$work_dir/info.txt"

field() {  # first value of a "Key: value" line of the plug-in header
  awk -v key="$1:" '$1 == key { $1 = ""; sub(/^ +/, ""); print; exit }' "$work_dir/info.txt"
}
[ "$(field Name)" = Velmorra ] || fail "name is '$(field Name)'"
grep -q 'Required Features:.*[^ ]' "$work_dir/info.txt" && fail "the plug-in requires host features"
# The optional features, one URI a line after the key, in no fixed order.
optional=$(awk '/^\tOptional Features:/ { on = 1; print $3; next } on && NF == 1 && $1 ~ /^http/ { print $1; next }
  { on = 0 }' "$work_dir/info.txt" | sort | tr '\n' ' ')
[ "$optional" = "http://lv2plug.in/ns/ext/log#log http://lv2plug.in/ns/ext/urid#map \
http://lv2plug.in/ns/ext/worker#schedule http://lv2plug.in/ns/lv2core#hardRTCapable " ] ||
  fail "optional features are: $optional"

# One line per port: index symbol kinds (sorted URI fragments) group#designation
# minimum maximum default properties (sorted URI fragments). Kinds, designations
# and properties are reduced to their fragment; "-" where there is none.
awk '
  function sorted(list,   n, t, i, j, s, joined) {
    n = split(list, t, " "); for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++)
      if (t[j] < t[i]) { s = t[i]; t[i] = t[j]; t[j] = s }
    joined = n ? t[1] : "-"; for (i = 2; i <= n; i++) joined = joined "," t[i]
    return joined
  }
  function flush() {
    if (index_ == "") return
    printf "%s %s %s %s %s %s %s %s\n", index_, symbol, sorted(types), group, min, max, def, sorted(props)
  }
  function fragment(uri) { sub(/.*#/, "", uri); return uri }
  /^\tPort [0-9]+:/ { flush(); index_ = $2; sub(/:/, "", index_); symbol = "-"; types = props = "";
                       group = "-"; min = max = def = "-"; list = ""; next }
  index_ == "" { next }
  $1 == "Type:" { types = fragment($2); list = "types"; next }
  $1 == "Properties:" { props = fragment($2); list = "props"; next }
  list != "" && NF == 1 && $1 ~ /^http/ {
    if (list == "types") types = types " " fragment($1); else props = props " " fragment($1)
    next
  }
  { list = "" }
  $1 == "Symbol:" { symbol = $2 }
  $1 == "Group:" { group = fragment($2) }
  $1 == "Designation:" { group = group "#" fragment($2) }
  $1 == "Minimum:" { min = $2 + 0 }
  $1 == "Maximum:" { max = $2 + 0 }
  $1 == "Default:" { def = $2 + 0 }
  END { flush() }
' "$work_dir/info.txt" >"$work_dir/ports.txt"

# The audio ports, the control ports as the library's table has them, then the
# atom ports of the impulse-response file's patch messages.
cat >"$work_dir/expected.txt" <<'TABLE'
0 in_l AudioPort,InputPort in#left - - - -
1 in_r AudioPort,InputPort in#right - - - -
2 out_l AudioPort,OutputPort out#left - - - -
3 out_r AudioPort,OutputPort out#right - - - -
TABLE
"$control_table" >>"$work_dir/expected.txt" || fail "$control_table failed"
cat >>"$work_dir/expected.txt" <<'TABLE'
11 control AtomPort,InputPort -#control - - - connectionOptional
12 notify AtomPort,OutputPort -#control - - - connectionOptional
TABLE
if ! diff -u "$work_dir/expected.txt" "$work_dir/ports.txt"; then
  fail "ports differ from the audio ports and the control table (- expected, + lv2info)"
fi

# The labelled values hosts show: one per voicing, the landmarks of spread and
# the oversampling factors.
# lv2info prints them as "value = label", in no fixed order.
scale_points() {  # port index
  awk -v port="$1" '
    /^\tPort [0-9]+:/ { on = ($2 == port ":"); next }
    on && /^\t\t\t[^\t]/ && / = "/ { sub(/^\t+/, ""); print }
  ' "$work_dir/info.txt" | sort
}
[ "$(scale_points 5)" = $'0 = "Voicing A: 4x12 closed back"\n1 = "Voicing B: 2x12 open back"\n2 = "none"\n3 = "impulse response"' ] ||
  fail "cabinet's labelled values are: $(scale_points 5)"
[ "$(scale_points 6)" = $'0.0 = "identical"\n1.0 = "default"\n2.0 = "widest"' ] ||
  fail "spread's labelled values are: $(scale_points 6)"
[ "$(scale_points 9)" = $'1 = "off"\n2 = "2×"\n4 = "4×"' ] ||
  fail "oversampling's labelled values are: $(scale_points 9)"

# Units: lv2info does not print them, so they are read from the Turtle itself.
# One "symbol unit" line per port that declares a unit.
units=$(serdi -i turtle -o ntriples "$bundle/velmorra.ttl" | awk '
  $2 == "<http://lv2plug.in/ns/lv2core#symbol>" { gsub(/"/, "", $3); symbol[$1] = $3 }
  $2 == "<http://lv2plug.in/ns/extensions/units#unit>" { u = $3; sub(/.*#/, "", u); sub(/>$/, "", u); unit[$1] = u }
  END { for (s in unit) print symbol[s], unit[s] }' | sort)
[ "$units" = $'drive db\nlevel db' ] || fail "declared units are '$units', expected drive and level in dB"

binary=$(field Binary)
binary=${binary#file://}
case "$binary" in
  "$lv2_path"/velmorra.lv2/velmorra.so) ;;
  *) fail "binary '$binary' is not velmorra.so inside the staged bundle" ;;
esac
[ -f "$binary" ] || fail "the bundle holds no $(basename "$binary")"

# The class name comes from the core vocabulary, which lilv only knows when it is
# on the path; core.lv2 holds no plug-in, so lv2ls still finds only Velmorra.
with_core=$(stage_bundle "$bundle" lv2-with-core)
ln -s "$vocabulary_dir/core.lv2" "$with_core/core.lv2"
[ "$(LV2_PATH=$with_core lv2ls)" = "$VELMORRA_URI" ] || fail "lv2ls with core.lv2 lists more"
class=$(LV2_PATH=$with_core lv2info "$VELMORRA_URI" | awk '$1 == "Class:" { $1 = ""; sub(/^ +/, ""); print }')
[ "$class" = "Simulator Plugin" ] || fail "class is '$class', expected Simulator Plugin"
echo "class: $class"
echo "PASS"
