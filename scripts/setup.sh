# Sourced by the scripts in this folder: works from the project root and sets
# the one knob for parallelism.
#
#   CMAKE_BUILD_PARALLEL_LEVEL  parallel build jobs (default: every processor)
#   CTEST_PARALLEL_LEVEL        parallel tests (default: the build's level)
#   VELMORRA_BUILD_DIR          the native Release build (default: build/)
#
# cmake --build and ctest read the two levels from the environment; the
# configure, build and test settings themselves are the presets in
# CMakePresets.json.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
root=$(pwd)

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$CMAKE_BUILD_PARALLEL_LEVEL}
native_build=${VELMORRA_BUILD_DIR:-$root/build}

# configure PRESET FOLDER [cmake options]...
configure() {
  local preset=$1 folder=$2
  shift 2
  cmake --preset "$preset" -B "$folder" "$@" >/dev/null
}
