#!/usr/bin/env bash
# Regenerates the plots in docs/: builds velmorra-report, which writes CSV files
# computed with Velmorra's own code (cabinet curves, tube-stage transfer curves,
# operating points, the whole plug-in's harmonics), and draws them with gnuplot.
# Also writes docs/operating-points.md from the operating points, and sweep
# spectrograms of the plug-in's output at 48 kHz drawn by sox.
source "$(dirname "$0")/setup.sh"

bash scripts/install-deps.sh gnuplot-nox fonts-dejavu-core

build=$native_build
configure native "$build"
cmake --build "$build" --target velmorra-report velmorra
report=$build/report
rm -rf "$report"
"$build/tools/velmorra-report" "$report" >/dev/null

mkdir -p docs
gnuplot -e "report='$report'; docs='$root/docs'" scripts/plots.gnuplot

{
  echo "# Operating points"
  echo
  echo "Rest values of one channel's tube stages at 48000 Hz, as Velmorra computes"
  echo "them when it is instantiated (written by \`scripts/plots.sh\` from"
  echo "\`velmorra-report\`'s operating-points.csv)."
  echo
  echo "| Stage | Quantity | Value | Unit |"
  echo "|-------|----------|------:|------|"
  awk -F, 'NR > 1 { printf "| %s | %s | %.4g | %s |\n", $1, $2, $3, $4 }' "$report/operating-points.csv"
} >docs/operating-points.md

# A 50 Hz-10 kHz sweep at 0 dBFS through the plug-in at 48 kHz, the left output
# as a spectrogram: aliases are the partials that fall while the tone rises.
# With oversampling off, and at 4x once the plug-in has the control.
sweep=$build/sweep
rm -rf "$sweep"
mkdir -p "$sweep/lv2"
ln -s "$build/velmorra.lv2" "$sweep/lv2/"
export LV2_PATH=$sweep/lv2
uri=$(lv2ls | grep '/plugins/velmorra$')
sox -D -n -r 48000 -c 2 -e floating-point -b 32 "$sweep/in.wav" synth 10 sine 50/10000
spectrogram() {  # name title [control value]
  local name=$1 title=$2
  shift 2
  lv2apply -i "$sweep/in.wav" -o "$sweep/$name.wav" ${1:+-c "$1" "$2"} "$uri"
  sox "$sweep/$name.wav" -n remix 1 spectrogram -x 1000 -y 513 -z 120 -t "$title" -o "docs/$name.png"
}
spectrogram sweep-48k-off "Velmorra, 50 Hz-10 kHz sweep at 0 dBFS, 48 kHz, oversampling off"
if lv2info "$uri" | grep -q 'Symbol: *oversampling$'; then
  spectrogram sweep-48k-4x "Velmorra, 50 Hz-10 kHz sweep at 0 dBFS, 48 kHz, oversampling 4x" oversampling 4
fi

ls docs/*.png docs/operating-points.md
