#!/usr/bin/env bash
# Regenerates the plots in docs/: builds velmorra-report, which writes CSV files
# computed with Velmorra's own code (cabinet curves, tube-stage transfer curves,
# operating points, the whole plug-in's harmonics), and draws them with gnuplot.
# Also writes docs/operating-points.md from the operating points.
source "$(dirname "$0")/setup.sh"

bash scripts/install-deps.sh gnuplot-nox fonts-dejavu-core

build=$native_build
configure native "$build"
cmake --build "$build" --target velmorra-report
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

ls docs/*.png docs/operating-points.md
