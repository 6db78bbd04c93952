#!/usr/bin/env bash
# The test suite again in instrumented builds, each in a build folder of its own
# (the presets address and thread in CMakePresets.json):
#   build-asan  every test built with AddressSanitizer and UndefinedBehaviorSanitizer,
#               no recovery: the first report fails the test that made it. The host
#               tests (label "hosts") are left out: they load the library into real
#               LV2 hosts, which are not instrumented. So is the soak (label "soak"),
#               which the plain build runs.
#   build-tsan  the threads test (label "threads") under ThreadSanitizer: instances
#               created, run and destroyed on eight threads at once.
# The sanitizers' options are in the test presets. Parallelism: scripts/setup.sh.
# Usage: scripts/test-sanitizers.sh [address|thread]   (default: both)
source "$(dirname "$0")/setup.sh"
kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(address thread)

for kind in "${kinds[@]}"; do
  case $kind in
    address | thread) ;;
    *)
      echo "unknown sanitizer: $kind (address or thread)" >&2
      exit 2
      ;;
  esac
  start=$SECONDS
  cmake --preset "$kind" >/dev/null
  cmake --build --preset "$kind"
  ctest --preset "$kind"
  echo "== $kind sanitizer: $((SECONDS - start)) s"
done
