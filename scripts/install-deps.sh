#!/usr/bin/env bash
# Installs the Debian packages that building and testing Velmorra needs, only the
# missing ones; runs apt-get update at most once. Quiet and idempotent.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  # FFTs for the report tool's aliasing mode
  libfftw3-dev
  libgtest-dev googletest libbenchmark-dev
  lv2-dev lilv-utils sordi serdi jalv jackd2 sox lv2file
  # the reference convolutions of the host tests with an impulse-response file
  python3-numpy
  # the JACK player and recorder of the mod-host test
  libjack-jackd2-dev
  # the Debian packages: their dependencies (dpkg-shlibdeps) and checks
  dpkg-dev lintian
  # impulse-response cabinets: reading audio files, resampling, FFT convolution
  libsndfile1-dev libsamplerate0-dev libfftw3-dev
  # a DAW for the host tests: Ardour's headless Lua session tool
  ardour
  # the 64-bit Arm cross build and its tests under user-mode emulation, and the
  # x86-64 tests on an emulated baseline processor
  g++-aarch64-linux-gnu qemu-user
  # and the same libraries for it, from Debian's arm64 archive beside the
  # machine's own (multiarch: the architecture is added below)
  libsndfile1-dev:arm64 libsamplerate0-dev:arm64 libfftw3-dev:arm64
  # sanitizer runtimes (GCC's come with g++), the fuzzer, memcheck
  clang-14 libclang-rt-14-dev valgrind
)
packages+=("$@")

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# The :arm64 packages need the architecture known to dpkg: added once, and the
# apt-get update below follows, since its packages are then missing.
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $sudo dpkg --add-architecture arm64
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
