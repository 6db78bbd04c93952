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
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$scratch"' EXIT

# The emulated runs are single-threaded: they run side by side, as many at a
# time as the build's parallelism, each into a log of its own, shown when all
# are done.
names=()
# job NAME COMMAND...
job() {
  local name=$1
  shift
  while [ "$(jobs -rp | wc -l)" -ge "$CMAKE_BUILD_PARALLEL_LEVEL" ]; do
    wait -n || true
  done
  (
    set +e
    "$@" >"$scratch/$name.log" 2>&1
    echo $? >"$scratch/$name.status"
  ) &
  names+=("$name")
}

# The emulated fingerprint (a minute and a half) first: the longest run.
fingerprint() {
  "${emulate[@]}" "$native_build/tools/velmorra_bit_fingerprint" >"$scratch/emulated.txt"
}
job "bit fingerprint" fingerprint
for folder in blocks tubes cabinet amp; do
  job "$folder tests" "${emulate[@]}" "$native_build/tests/velmorra_${folder}_tests" --gtest_brief=1
done
# Without the long renders (bursts, live changes at three rates, every block
# length, every edge rate, reuse, the gate over block lengths): they take five
# minutes under emulation and exercise nothing the others leave to the
# processor. The golden render, the block loop against each channel alone and
# the shared tables stay. In shards (GoogleTest's), one per processor.
slow='AbsurdInput.BurstsOfAnyFloatValuesAreForgottenWithinAQuarterSecond:*LiveChanges*:EdgeRates.*:EdgeBlocks.*'
slow+=':Reuse.*:SilenceGate.BlockLengthChangesTheNoteAfterTheGateReopensByLittle:EnabledControl.HostValues'
for ((shard = 0; shard < CMAKE_BUILD_PARALLEL_LEVEL; ++shard)); do
  job "plug-in tests, shard $((shard + 1)) of $CMAKE_BUILD_PARALLEL_LEVEL" \
    env GTEST_TOTAL_SHARDS="$CMAKE_BUILD_PARALLEL_LEVEL" GTEST_SHARD_INDEX="$shard" \
    "${emulate[@]}" "$native_build/tests/plugin/velmorra_plugin_tests" --gtest_brief=1 --gtest_filter="-$slow"
done

# At each oversampling factor: there the oversampled frames take their
# channel-at-a-time build, which must give the lanes' bits.
golden() {
  local factor=$1
  "$native_build/tests/crossarch/velmorra_golden_render" write "$scratch/native-$factor.raw" "$factor"
  "${emulate[@]}" "$native_build/tests/crossarch/velmorra_golden_render" compare "$scratch/native-$factor.raw" "$factor"
}
for factor in 1 2 4; do
  job "golden render at ${factor}x against native" golden "$factor"
done

"$native_build/tools/velmorra_bit_fingerprint" >"$scratch/native.txt"
wait
failed=0
for name in "${names[@]}"; do
  status=$(cat "$scratch/$name.status")
  echo "== $name on $cpu$([ "$status" = 0 ] || echo ": FAILED")"
  cat "$scratch/$name.log"
  [ "$status" = 0 ] || failed=1
done
[ $failed = 0 ] || exit 1

echo "== bit fingerprint, $cpu against native"
if ! diff "$scratch/native.txt" "$scratch/emulated.txt"; then
  echo "bit fingerprint: $(diff "$scratch/native.txt" "$scratch/emulated.txt" | grep -c '^<') of $(wc -l <"$scratch/native.txt") lines differ on $cpu" >&2
  exit 1
fi
echo "identical: $(wc -l <"$scratch/native.txt") lines"
