#!/usr/bin/env bash
# Validates the bundle's Turtle with sord_validate against the LV2 vocabularies,
# and checks a property that lilv's tools do not show (the level port's unit).
#
# usage: validate-turtle.sh BUNDLE_DIR [VOCABULARY_DIR]
# VOCABULARY_DIR (default /usr/lib/lv2) holds the LV2 vocabulary bundles and
# schemas.lv2 (rdf, rdfs, owl, xsd, doap, foaf, dcterms).
source "$(dirname "$0")/common.sh"
bundle=$1
vocabulary_dir=${2:-/usr/lib/lv2}
require_tools sord_validate serdi

# The vocabularies: every bundle under the LV2 folder that declares no plug-in
# (schemas.lv2 and the LV2 extension bundles). Plug-in bundles are left out.
vocabulary=()
for manifest in "$vocabulary_dir"/*.lv2/manifest.ttl; do
  dir=$(dirname "$manifest")
  if ! grep -q 'lv2:Plugin' "$manifest"; then
    vocabulary+=("$dir"/*.ttl)
  fi
done
[ ${#vocabulary[@]} -gt 0 ] || fail "no LV2 vocabularies under $vocabulary_dir"
ttl=("$bundle"/*.ttl)
[ -f "${ttl[0]}" ] || fail "no Turtle files in $bundle"

# Messages that the vocabularies produce on their own are not the bundle's
# doing; every message beyond those is a failure, warnings included.
baseline_status=0
sord_validate -l "${vocabulary[@]}" >"$work_dir/vocabulary.log" 2>&1 || baseline_status=$?
status=0
sord_validate -l "${vocabulary[@]}" "${ttl[@]}" >"$work_dir/bundle.log" 2>&1 || status=$?
grep -v '^Found [0-9]* errors' "$work_dir/vocabulary.log" | sort -u >"$work_dir/baseline.txt" || true
grep -v '^Found [0-9]* errors' "$work_dir/bundle.log" | sort -u >"$work_dir/all.txt" || true
comm -13 "$work_dir/baseline.txt" "$work_dir/all.txt" >"$work_dir/new.txt"
cat "$work_dir/vocabulary.log" "$work_dir/bundle.log"
if [ -s "$work_dir/new.txt" ]; then
  echo "messages caused by the bundle:" >&2
  cat "$work_dir/new.txt" >&2
  fail "sord_validate reports problems in the bundle"
fi
[ "$status" -eq 0 ] || [ "$baseline_status" -ne 0 ] ||
  fail "sord_validate exited with $status"

# lv2info does not print units: find the level port's node in the N-Triples
# and check that it carries units:db.
lv2='http://lv2plug.in/ns/lv2core#'
units='http://lv2plug.in/ns/extensions/units#'
serdi -i turtle -o ntriples "$bundle/velmorra.ttl" >"$work_dir/velmorra.nt"
node=$(awk -v p="<${lv2}symbol>" '$2 == p && $3 == "\"level\"" { print $1 }' "$work_dir/velmorra.nt")
[ -n "$node" ] || fail "no port with symbol level"
unit=$(awk -v n="$node" -v p="<${units}unit>" '$1 == n && $2 == p { print $3 }' "$work_dir/velmorra.nt")
[ "$unit" = "<${units}db>" ] || fail "level port unit is '${unit}', expected units:db"
echo "level port unit: units:db"
echo "PASS"
