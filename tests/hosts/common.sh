# Helpers shared by the host test scripts (sourced, not run).
#
# The plug-in's URI comes from the build: ctest sets VELMORRA_URI (see
# tests/CMakeLists.txt); to run a script by hand, set it as `ctest -V` shows.
#
# Every script gets a private temporary folder that is removed on exit, and a
# list of background processes that are stopped by pid on exit, also when a
# check fails or the script is interrupted.

set -euo pipefail

: "${VELMORRA_URI:?the plug-in URI, set by ctest}"

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

require_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 ||
      fail "$tool not found (scripts/install-deps.sh installs the test tools)"
  done
}

work_dir=$(mktemp -d "${TMPDIR:-/tmp}/velmorra-host-test.XXXXXX")
background_pids=()

# Stops the background processes, last started first, then removes the
# temporary folder. Runs on every exit path.
cleanup() {
  local status=$? i pid
  for ((i = ${#background_pids[@]} - 1; i >= 0; i--)); do
    pid=${background_pids[i]}
    if kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
      for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
      kill -KILL "$pid" 2>/dev/null || true
    fi
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work_dir"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Copies the bundle folder $1 into a fresh folder under the work folder and
# prints that folder, ready to be used as LV2_PATH: it holds nothing else, so
# no plug-in installed elsewhere is picked up.
stage_bundle() {
  local source=$1 name=${2:-lv2}
  [ -f "$source/manifest.ttl" ] || fail "no bundle at $source"
  mkdir -p "$work_dir/$name"
  cp -R "$source" "$work_dir/$name/velmorra.lv2"
  echo "$work_dir/$name"
}
