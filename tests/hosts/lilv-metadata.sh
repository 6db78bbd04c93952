#!/usr/bin/env bash
# Checks the bundle as an LV2 host sees it through lilv: lv2ls finds exactly the
# Velmorra plug-in, and lv2info shows its class and its seven ports with their
# symbols, kinds, stereo groups, ranges and defaults, and the plug-in library it
# names is in the bundle.
#
# usage: lilv-metadata.sh BUNDLE_DIR [VOCABULARY_DIR]
source "$(dirname "$0")/common.sh"
bundle=$1
vocabulary_dir=${2:-/usr/lib/lv2}
require_tools lv2ls lv2info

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
grep -q 'Optional Features: *http://lv2plug.in/ns/lv2core#hardRTCapable' "$work_dir/info.txt" ||
  fail "hardRTCapable is not declared"

# One line per port: index symbol kinds (sorted URI fragments) group#designation
# minimum maximum default. Kinds and designations are reduced to their fragment.
awk '
  function flush() {
    if (index_ == "") return
    n = split(types, t, " "); for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++)
      if (t[j] < t[i]) { s = t[i]; t[i] = t[j]; t[j] = s }
    kinds = t[1]; for (i = 2; i <= n; i++) kinds = kinds "," t[i]
    printf "%s %s %s %s %s %s %s\n", index_, symbol, kinds, group, min, max, def
  }
  function fragment(uri) { sub(/.*#/, "", uri); return uri }
  /^\tPort [0-9]+:/ { flush(); index_ = $2; sub(/:/, "", index_); symbol = "-"; types = "";
                       group = "-"; designation = ""; min = max = def = "-"; intype = 0; next }
  index_ == "" { next }
  $1 == "Type:" { types = fragment($2); intype = 1; next }
  intype && NF == 1 && $1 ~ /^http/ { types = types " " fragment($1); next }
  { intype = 0 }
  $1 == "Symbol:" { symbol = $2 }
  $1 == "Group:" { group = fragment($2) }
  $1 == "Designation:" { group = group "#" fragment($2) }
  $1 == "Minimum:" { min = $2 + 0 }
  $1 == "Maximum:" { max = $2 + 0 }
  $1 == "Default:" { def = $2 + 0 }
  END { flush() }
' "$work_dir/info.txt" >"$work_dir/ports.txt"

cat >"$work_dir/expected.txt" <<'TABLE'
0 in_l AudioPort,InputPort in#left - - -
1 in_r AudioPort,InputPort in#right - - -
2 out_l AudioPort,OutputPort out#left - - -
3 out_r AudioPort,OutputPort out#right - - -
4 level ControlPort,InputPort - -30 12 0
5 cabinet ControlPort,InputPort - 0 1 0
6 spread ControlPort,InputPort - 0 2 1
TABLE
if ! diff -u "$work_dir/expected.txt" "$work_dir/ports.txt"; then
  fail "ports differ from the expected table (- expected, + lv2info)"
fi

# The cabinet selector: whole numbers, one labelled scale point per voicing.
awk '/^\tPort 5:/ { on = 1; next } /^\tPort / { on = 0 } on' "$work_dir/info.txt" >"$work_dir/cabinet.txt"
for property in integer enumeration; do
  grep -q "lv2core#$property" "$work_dir/cabinet.txt" || fail "cabinet port is not lv2:$property"
done
points=$(grep -cE '^[[:space:]]+[01] = "[^"]+"$' "$work_dir/cabinet.txt" || true)
[ "$points" -eq 2 ] || fail "cabinet port has $points labelled scale points for 0 and 1, expected 2"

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
