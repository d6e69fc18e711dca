#!/usr/bin/env bash
# Builds what is missing, then shows the live frequency readout from the default
# microphone; with no capture device, plays the built-in demo instead.
# Arguments go to hzmonitor (default: --seconds 60).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh
need_packages "${BUILD_PACKAGES[@]}"

[ -f build/linux/build.ninja ] || cmake --preset linux >/dev/null
cmake --build --preset linux --target hzmonitor >/dev/null

args=("$@")
[ ${#args[@]} -gt 0 ] || args=(--seconds 60)
set +e
build/linux/bin/hzmonitor "${args[@]}"
rc=$?
set -e
if [ $rc -eq 2 ]; then
  echo "No microphone here: playing the built-in demo instead."
  exec build/linux/bin/hzmonitor --demo
fi
exit $rc
