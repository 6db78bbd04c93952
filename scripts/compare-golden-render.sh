#!/usr/bin/env bash
# Renders the golden render with the native build's tool and compares the cross
# build's render with it bit for bit, running the cross tool under its emulator.
#   compare-golden-render.sh [--oversampling N] NATIVE_TOOL CROSS_TOOL EMULATOR [EMULATOR ARGS...]
# With --oversampling, the render at that factor.
set -euo pipefail
oversampling=1
if [ "${1:-}" = --oversampling ]; then
  oversampling=$2
  shift 2
fi
[ $# -ge 3 ] || { echo "usage: $0 [--oversampling N] NATIVE_TOOL CROSS_TOOL EMULATOR [ARGS...]" >&2; exit 2; }
native=$1 cross=$2
shift 2

if [ ! -x "$native" ]; then
  echo "native tool $native is not built (scripts/test-arm.sh builds it)" >&2
  exit 1
fi
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "native:"
"$native" write "$tmp/native.raw" "$oversampling"
echo "cross ($*):"
"$@" "$cross" compare "$tmp/native.raw" "$oversampling"
