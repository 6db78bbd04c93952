# Turns velmorra-report's CSV files into the PNG plots in docs/.
# usage: gnuplot -e "report='REPORT_FOLDER'; docs='DOCS_FOLDER'" scripts/plots.gnuplot

set datafile separator ','
set terminal pngcairo size 1000,600 font 'DejaVu Sans,11' linewidth 1.5 noenhanced
set grid xtics ytics mxtics lw 0.5 lc rgb '#d0d0d0'
set key box opaque
csv(name) = report.'/'.name

# Cabinet voicings: left and right cascades for spread 0, 1 and 2.
set logscale x 10
set xrange [20:20000]
set xtics ('20' 20, '50' 50, '100' 100, '200' 200, '500' 500, '1k' 1000, '2k' 2000, '5k' 5000, '10k' 10000, '20k' 20000)
set mxtics 10
set xlabel 'Frequency (Hz)'
set ylabel 'Magnitude (dB)'
set yrange [-60:15]
set ytics 5
set key bottom center
do for [cab = 0:1] {
    label = (cab == 0) ? 'Voicing A: 4x12 closed back' : 'Voicing B: 2x12 open back'
    set output docs.sprintf('/cabinet-%s-response.png', (cab == 0) ? 'a' : 'b')
    set title 'Cabinet equaliser, '.label.', at 48000 Hz (cascade only, before the output scale)'
    plot csv(sprintf('cabinet%d-response.csv', cab)) \
            using 1:2 every ::1 with lines lw 2.5 lc rgb 'black' title 'spread 0 (left = right)', \
         '' using 1:4 every ::1 with lines lc rgb '#1f77b4' title 'spread 1, left', \
         '' using 1:5 every ::1 with lines lc rgb '#d62728' title 'spread 1, right', \
         '' using 1:6 every ::1 with lines dt 2 lc rgb '#1f77b4' title 'spread 2, left', \
         '' using 1:7 every ::1 with lines dt 2 lc rgb '#d62728' title 'spread 2, right'
}
unset logscale x
set xtics auto
set mxtics default
set ytics auto
set yrange [*:*]

# Preamp: the plate-swing table over the input voltage (host sample on top).
set output docs.'/preamp-transfer.png'
set title 'Preamp triode: static transfer (coupling capacitor and cathode at rest)'
set xrange [-100:100]
set xlabel 'Voltage at the preamp input (V)'
set x2label 'Host input sample (full scale = 1; the plug-in multiplies by 16)'
set link x2 via x/16 inverse x*16
set x2tics 1
set xtics nomirror
set ylabel 'Plate swing from rest (V)'
set y2label 'Plate current (mA)'
set ytics nomirror
set y2tics
set key left center
# The host's full-scale sample, +-1, is +-16 V here.
set arrow 1 from -16, graph 0 to -16, graph 1 nohead dt 3 lc rgb 'gray40'
set arrow 2 from 16, graph 0 to 16, graph 1 nohead dt 3 lc rgb 'gray40'
set label 1 'host full scale' at 17, graph 0.93 left textcolor rgb 'gray40'
plot csv('preamp-transfer.csv') using 2:5 every ::1 with lines lw 2.5 lc rgb '#1f77b4' axes x1y1 title 'plate swing (V, left axis)', \
     '' using 2:6 every ::1 with lines lc rgb '#ff7f0e' axes x1y2 title 'plate current (mA, right axis)'
unset arrow 1
unset arrow 2
unset label 1
unset link x2
unset x2tics
unset x2label
unset y2tics
unset y2label
set xtics mirror
set ytics mirror

# Power stage with its feedback.
set output docs.'/power-transfer.png'
set title 'Power stage with global feedback: static transfer (coupling capacitors at rest)'
set xrange [-6:6]
set xlabel 'Interstage signal at the driver (V)'
set ylabel 'Speaker voltage (V)'
set key top left
plot csv('power-transfer.csv') using 1:2 every ::1 with lines lw 2.5 lc rgb '#2ca02c' title 'speaker voltage'

# The push-pull sides without feedback.
set output docs.'/power-side-currents.png'
set title 'Output stage without feedback: side currents and speaker voltage over the driver input'
set xrange [-10:10]
set xlabel 'Driver input (V)'
set ylabel 'Plate current of one side (mA)'
set y2label 'Speaker voltage (V)'
set ytics nomirror
set y2tics
set key at graph 0.98, graph 0.55 right
plot csv('power-open-loop.csv') using 1:3 every ::1 with lines lw 2 lc rgb '#1f77b4' title 'side A current (left axis)', \
     '' using 1:4 every ::1 with lines lw 2 lc rgb '#d62728' title 'side B current (left axis)', \
     '' using 1:2 every ::1 with lines lw 2 dt 2 lc rgb 'black' axes x1y2 title 'speaker voltage (right axis)'
unset y2tics
unset y2label
set ytics mirror

# Harmonics of a 440 Hz sine through the whole plug-in.
set terminal pngcairo size 1000,800 font 'DejaVu Sans,11' linewidth 1.5 noenhanced
set output docs.'/harmonics.png'
set multiplot layout 2,1 title 'Whole plug-in, 440 Hz sine, default controls (level 0 dB, spread 1): harmonics 2 to 10 against the fundamental'
set style data histograms
set style histogram clustered gap 1
set style fill solid 0.9 border -1
set boxwidth 0.9
set xrange [*:*]
# Bars rise from a floor of -130 dB re fundamental: the plotted value is the
# level plus 130, the tics show the level.
set yrange [0:130]
set ytics ('-120' 10, '-100' 30, '-80' 50, '-60' 70, '-40' 90, '-20' 110, '0' 130)
set xlabel 'Harmonic (multiple of 440 Hz)'
set ylabel 'Level (dB re fundamental)'
set key outside right top title 'input peak'
array levelName[6] = ['-40 dBFS', '-30 dBFS', '-20 dBFS', '-12 dBFS', '-6 dBFS', '0 dBFS']
array levelColour[6] = ['#9ecae1', '#4292c6', '#08519c', '#fdae6b', '#e6550d', '#a63603']
do for [cab = 0:1] {
    set title (cab == 0) ? 'Voicing A: 4x12 closed back' : 'Voicing B: 2x12 open back'
    plot for [l = 1:6] csv(sprintf('harmonics-cabinet%d.csv', cab)) \
        using (column(8 + l) + 130):xtic(1) every ::2 lc rgb levelColour[l] title levelName[l]
}
unset multiplot
set style data lines
set yrange [*:*]
set ytics auto
set key default box opaque

# Output level and distortion over input level.
set terminal pngcairo size 1000,600 font 'DejaVu Sans,11' linewidth 1.5 noenhanced
set output docs.'/output-level.png'
set title 'Whole plug-in, 440 Hz sine, default controls: output level and distortion over input level'
set xrange [-60:6]
set xtics 6
set xlabel 'Input sine peak (dBFS)'
set ylabel 'Output fundamental peak (dBFS)'
set y2label 'Total harmonic distortion, harmonics 2 to 10 (%)'
set logscale y2 10
set y2range [0.01:100]
set ytics nomirror
set y2tics
set key top left
plot csv('output-level.csv') using 1:2 every ::1 with linespoints pt 7 ps 0.8 lc rgb '#1f77b4' title 'output, voicing A (left axis)', \
     '' using 1:4 every ::1 with linespoints pt 7 ps 0.8 lc rgb '#d62728' title 'output, voicing B (left axis)', \
     '' using 1:3 every ::1 with linespoints pt 6 dt 2 lc rgb '#1f77b4' axes x1y2 title 'distortion, voicing A (right axis)', \
     '' using 1:5 every ::1 with linespoints pt 6 dt 2 lc rgb '#d62728' axes x1y2 title 'distortion, voicing B (right axis)'
