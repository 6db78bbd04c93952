#!/usr/bin/env bash
# Installs the Debian packages that building and testing Velmorra needs, only the
# missing ones; runs apt-get update at most once. Quiet and idempotent.
set -euo pipefail

packages=(
  cmake make g++ pkg-config
  libgtest-dev googletest libbenchmark-dev
  lv2-dev lilv-utils sordi serdi jalv jackd2 sox lv2file
  # a DAW for the host tests: Ardour's headless Lua session tool
  ardour
  # the 64-bit Arm cross build and its tests under user-mode emulation, and the
  # x86-64 tests on an emulated baseline processor
  g++-aarch64-linux-gnu qemu-user
  # sanitizer runtimes (GCC's come with g++), the fuzzer, memcheck
  clang-14 libclang-rt-14-dev valgrind
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
