#!/usr/bin/env bash
# Shows that every WavCheck command both passes and fails where it should, on
# files made by sox: float, 16-bit and extensible 24- and 32-bit integer WAV.
#
# usage: wavcheck-self-test.sh WAVCHECK
source "$(dirname "$0")/common.sh"
wavcheck=$1
require_tools sox
cd "$work_dir"

# Left a 440 Hz sine at 0.5, right a 660 Hz sine at 0.25, one second at 48 kHz.
make() { local out=$1; shift; sox -D -n -r 48000 "$@" "$out" synth 1 sine 440 sine 660 remix 1v0.5 2v0.25; }
make sine.wav -c 2 -e floating-point -b 32
make sine-again.wav -c 2 -e floating-point -b 32
make sine16.wav -c 2 -e signed -b 16
make sine24.wav -c 2 -e signed -b 24
make sine32.wav -c 2 -e signed -b 32
sox -D sine.wav -e floating-point -b 32 half.wav vol 0.5
# The sine from 0.5 s on, silence before.
sox -D sine.wav -e floating-point -b 32 late.wav trim 0.5 pad 0.5 0
sox -n -r 48000 -c 2 -e floating-point -b 32 silence.wav trim 0 1
sox -n -r 48000 -c 2 -e floating-point -b 32 constant.wav synth 1 sine 0 dcshift 0.25
sox -D -n -r 48000 -c 2 -e signed -b 16 clipped.wav synth 1 sine 440 gain 20 2>/dev/null
# Half the sine, then at 0.5013 s (away from a zero crossing) the whole one: a
# step about four times the sine's largest.
sox -D half.wav half-first.wav trim 0 0.5013
sox -D sine.wav sine-last.wav trim 0.5013
sox -D half-first.wav sine-last.wav spliced.wav

# expected status, then the WavCheck command. 1/32768 = 3.0517578125e-05 is one
# step of 16-bit PCM, bigger than its rounding error; 0.5 / 0.25 is -6.02 dB.
failures=0
while read -r expected args; do
  [ -z "$expected" ] && continue
  status=0
  # shellcheck disable=SC2086
  "$wavcheck" $args >out.txt 2>&1 || status=$?
  if [ "$status" -ne "$expected" ]; then
    echo "WRONG: WavCheck $args returned $status, expected $expected:" >&2
    cat out.txt >&2
    failures=$((failures + 1))
  fi
done <<'CASES'
0 sound sine.wav
0 sound sine24.wav
1 sound silence.wav
1 sound constant.wav
1 sound clipped.wav
0 quiet silence.wav all 0
0 quiet sine.wav 0 0.5
1 quiet sine.wav 0 0.49
0 same sine.wav all sine16.wav all 3.0517578125e-05
0 same sine.wav all sine24.wav all 1e-6
0 same sine.wav all sine32.wav all 1e-7
1 same sine.wav all sine16.wav all 0
1 same sine.wav 0 sine.wav 1 0.1
0 same sine.wav all late.wav all 0 0.5
1 same sine.wav all late.wav all 0 0.49
0 same silence.wav all late.wav all 0 0 0.5
1 same silence.wav all late.wav all 0 0 0.51
0 scaled sine.wav all half.wav all 0.5 1e-7
1 scaled sine.wav all half.wav all 0.6 1e-3
0 differ sine.wav all half.wav all -6.1
1 differ sine.wav all half.wav all -5.9
1 differ sine.wav all silence.wav all 10
0 steps spliced.wav sine.wav,half.wav 0.2,0.8
1 steps spliced.wav sine.wav,half.wav 0.2,0.5013
1 steps spliced.wav half.wav 0.8
0 diverge silence.wav all late.wav all 0
0 diverge sine.wav 0 half.wav 0 0.2 0.3
1 diverge sine.wav all sine-again.wav all 0
1 diverge sine.wav 0 half.wav 0 0.25
0 identical sine.wav sine-again.wav
1 identical sine.wav half.wav
1 identical sine.wav sine16.wav
2 sound missing.wav
2 same sine.wav 2 sine.wav 0 0
CASES
# diverge names the first frame off: the sine of late.wav starts at 0.5 s
# (frame 24000) from zero, so frame 24001 is the first that differs.
"$wavcheck" diverge silence.wav all late.wav all 0 0.1 >out.txt
grep -q ' at frame 24001 (0.500021 s)' out.txt || { cat out.txt >&2; failures=$((failures + 1)); }
[ "$failures" -eq 0 ] || fail "$failures WavCheck cases behaved wrongly"
echo "PASS"
