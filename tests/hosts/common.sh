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

# For the scripts that render files with lilv's tools and check them with
# WavCheck (arguments BUNDLE_DIR WAVCHECK): the tools there, the bundle staged
# on LV2_PATH, `wavcheck` set, and the work folder the current one.
render_setup() {  # bundle wavcheck
  require_tools sox lv2apply lv2file
  wavcheck=$2
  export LV2_PATH
  LV2_PATH=$(stage_bundle "$1")
  cd "$work_dir"
}

# The URI of the bundle $1's preset labelled $2, from its presets.ttl.
preset_uri() {  # bundle label
  serdi -i turtle -o ntriples "$1/presets.ttl" | awk -v wanted="$2" '
    $2 == "<http://www.w3.org/2000/01/rdf-schema#label>" {
      label = $3; for (i = 4; i < NF; i++) label = label " " $i; gsub(/"/, "", label)
      if (label == wanted) { gsub(/[<>]/, "", $1); print $1 } }'
}

wait_for() {  # seconds command...: polls the command until it succeeds
  local tenths=$(($1 * 10)) i
  shift
  for ((i = 0; i < tenths; i++)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# JACK: a server of the script's own on the dummy driver (no audio hardware),
# named so that parallel runs do not meet, and stopped with the script; its
# clients find it through JACK_DEFAULT_SERVER and never start one themselves.
# (`jack_wait -w` was seen to hang; polling `jack_wait -c` works.)
start_jack_server() {  # name rate [period, 256 frames if not given]
  export JACK_DEFAULT_SERVER=$1 JACK_NO_START_SERVER=1
  jackd -n "$1" -d dummy -r "$2" -p "${3:-256}" >"$work_dir/jackd.log" 2>&1 &
  background_pids+=($!)
  wait_for 10 jack_server_running || { cat "$work_dir/jackd.log" >&2; fail "jackd did not start at $2 Hz"; }
}
jack_server_running() { jack_wait -c 2>/dev/null | grep -qx running; }
# The xruns the server has logged so far: each late client's cycle is a line.
jack_xruns() { grep -c 'XRun' "$work_dir/jackd.log" || true; }
has_ports() {  # port...: every one is registered with the server
  local ports port
  ports=$(jack_lsp 2>/dev/null) || return 1
  for port in "$@"; do grep -qx "$port" <<<"$ports" || return 1; done
}
