#!/usr/bin/env bash
# Compares the bits this tree computes with another build's: both builds'
# velmorra_bit_fingerprint (tools/BitFingerprint.cpp) hash every tube table,
# reads of every table and renders of three phrases at 8 to 192 kHz, and the
# two listings must be identical. Use it on changes meant to keep every bit.
#
#   bash scripts/compare-builds.sh OTHER_BUILD_DIR
#
# OTHER_BUILD_DIR is a build folder of the other tree with
# tools/velmorra_bit_fingerprint built (the tool must exist in that tree).
# The other folder as given, before setup.sh moves to the project root.
other=$(cd "${1:?usage: compare-builds.sh OTHER_BUILD_DIR}" && pwd)
source "$(dirname "$0")/setup.sh"
[ -x "$other/tools/velmorra_bit_fingerprint" ] || { echo "no $other/tools/velmorra_bit_fingerprint" >&2; exit 1; }

build=$native_build
configure native "$build"
cmake --build "$build" --target velmorra_bit_fingerprint >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$other/tools/velmorra_bit_fingerprint" >"$work/other.txt"
"$build/tools/velmorra_bit_fingerprint" >"$work/this.txt"
if diff "$work/other.txt" "$work/this.txt" >"$work/diff.txt"; then
  echo "identical: $(wc -l <"$work/this.txt") hashes of tables, reads and renders"
else
  echo "DIFFER (< other, > this):"
  cat "$work/diff.txt"
  exit 1
fi
