#!/usr/bin/env bash
# Checks a built plug-in library: a 64-bit ELF shared object for the expected
# processor whose only defined dynamic symbol is lv2_descriptor.
#   check-plugin-binary.sh LIBRARY READELF NM MACHINE
# MACHINE as readelf -h prints it, e.g. "AArch64" or "Advanced Micro Devices X86-64".
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: $0 LIBRARY READELF NM MACHINE" >&2; exit 2; }
library=$1 readelf=$2 nm=$3 machine=$4

fail() { echo "$library: $*" >&2; exit 1; }

header=$("$readelf" -h "$library") || fail "not an ELF file"
field() { sed -n "s/^ *$1: *//p" <<<"$header"; }

[ "$(field Class)" = ELF64 ] || fail "class '$(field Class)', expected ELF64"
[ "$(field Type | cut -d' ' -f1)" = DYN ] || fail "type '$(field Type)', expected a shared object"
[ "$(field Machine)" = "$machine" ] || fail "machine '$(field Machine)', expected '$machine'"

exports=$("$nm" -D --defined-only "$library" | awk '{ print $NF }' | sort)
if [ "$exports" != lv2_descriptor ]; then
  fail "exports $(wc -l <<<"$exports") symbols ($(head -n 8 <<<"$exports" | tr '\n' ' ')...)," \
       "expected only lv2_descriptor"
fi
echo "$library: $machine shared object exporting only lv2_descriptor"
