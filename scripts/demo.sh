#!/usr/bin/env bash
# The main job on a fresh machine: installs what it needs, builds Velmorra,
# installs its bundle into a private LV2 path and renders a guitar-like phrase
# through it in a real LV2 host (lv2apply), clean and driven, with both cabinets.
source "$(dirname "$0")/setup.sh"

bash scripts/install-deps.sh

build=$native_build
out=$root/out
configure native "$build"
cmake --build "$build" --target velmorra
rm -rf "$out/lib/lv2" && mkdir -p "$out"
cmake --install "$build" --prefix "$out" >/dev/null
export LV2_PATH=$out/lib/lv2
uri=$(lv2ls | grep '/plugins/velmorra$')

# A short phrase of plucked strings: an open-position riff, each note decaying.
phrase=$out/phrase.wav
notes=(E2 B2 E3 G3 A2 E3 A3 C4 D3 A3 D4 F#4 E2 B2 E3 G#3)
parts=()
for i in "${!notes[@]}"; do
  part=$out/note$i.wav
  sox -q -n -r 48000 -c 1 -b 32 -e floating-point "$part" synth 0.9 pluck "${notes[$i]}" fade 0 0.9 0.3
  parts+=("$part")
done
sox -q "${parts[@]}" -c 2 "$phrase" remix 1 1 norm -1
rm -f "${parts[@]}"

render() {  # name, input peak in dBFS, cabinet
  local input=$out/input-$1.wav result=$out/velmorra-$1-cabinet$3.wav
  sox -q "$phrase" "$input" gain -n "$2"
  lv2apply -i "$input" -o "$result" -c cabinet "$3" -c level 0 -c spread 1 "$uri" >/dev/null
  echo "$result"
}
echo "rendered through $uri:"
for cabinet in 0 1; do
  render clean -30 "$cabinet"
  render driven -1 "$cabinet"
done
