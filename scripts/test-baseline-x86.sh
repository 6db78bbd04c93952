#!/usr/bin/env bash
# The x86-64 build's tests on a processor without AVX2 and FMA, emulated by
# user-mode QEMU (-cpu Nehalem): there the C library's maths functions and the
# block loop take their baseline builds, which a modern build machine never
# runs. The unit tests of blocks, tubes, cabinet, amp and the plug-in run under
# emulation (the golden render among them), and the emulated golden render and
# bit fingerprint must be the native build's bit for bit. Parallelism and the
# build folder: scripts/setup.sh.
source "$(dirname "$0")/setup.sh"
bash scripts/install-deps.sh

cpu=Nehalem
emulate=(qemu-x86_64 -cpu "$cpu")

configure native "$native_build"
cmake --build "$native_build" --target velmorra_blocks_tests velmorra_tubes_tests velmorra_cabinet_tests \
  velmorra_amp_tests velmorra_plugin_tests velmorra_golden_render velmorra_bit_fingerprint

# The emulated processor must really be the baseline one: the loader does not
# count it as x86-64-v3 (AVX2, FMA and their kin).
if "${emulate[@]}" /lib64/ld-linux-x86-64.so.2 --help | grep -q 'x86-64-v3 (supported'; then
  echo "qemu-x86_64 -cpu $cpu reports x86-64-v3: not a baseline processor" >&2
  exit 1
fi

scratch=$(mktemp -d)
fingerprint=
trap '[[ -z $fingerprint ]] || kill "$fingerprint" 2>/dev/null; rm -rf "$scratch"' EXIT

# The emulated fingerprint (a minute and a half) runs beside the tests.
"${emulate[@]}" "$native_build/tools/velmorra_bit_fingerprint" >"$scratch/emulated.txt" &
fingerprint=$!

for folder in blocks tubes cabinet amp; do
  echo "== $folder tests on $cpu"
  "${emulate[@]}" "$native_build/tests/velmorra_${folder}_tests" --gtest_brief=1
done
# Without the long renders (bursts, live changes at three rates, every block
# length, every edge rate, reuse, the gate over block lengths): they take five
# minutes under emulation and exercise nothing the others leave to the
# processor. The golden render, the block loop against each channel alone and
# the shared tables stay.
slow='AbsurdInput.BurstsOfAnyFloatValuesAreForgottenWithinAQuarterSecond:*LiveChanges*:EdgeRates.*:EdgeBlocks.*'
slow+=':Reuse.*:SilenceGate.BlockLengthChangesTheNoteAfterTheGateReopensByLittle:EnabledControl.HostValues'
echo "== plug-in tests on $cpu"
"${emulate[@]}" "$native_build/tests/plugin/velmorra_plugin_tests" --gtest_brief=1 --gtest_filter="-$slow"

# At each oversampling factor: there the oversampled frames take their
# channel-at-a-time build, which must give the lanes' bits.
for factor in 1 2 4; do
  echo "== golden render at ${factor}x, $cpu against native"
  "$native_build/tests/crossarch/velmorra_golden_render" write "$scratch/native.raw" "$factor"
  "${emulate[@]}" "$native_build/tests/crossarch/velmorra_golden_render" compare "$scratch/native.raw" "$factor"
done

echo "== bit fingerprint, $cpu against native"
"$native_build/tools/velmorra_bit_fingerprint" >"$scratch/native.txt"
wait "$fingerprint"
fingerprint=
if ! diff "$scratch/native.txt" "$scratch/emulated.txt"; then
  echo "bit fingerprint: $(diff "$scratch/native.txt" "$scratch/emulated.txt" | grep -c '^<') of $(wc -l <"$scratch/native.txt") lines differ on $cpu" >&2
  exit 1
fi
echo "identical: $(wc -l <"$scratch/native.txt") lines"
