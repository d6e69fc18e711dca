#!/usr/bin/env bash
# Builds what is missing (hzmonitor, ledctl and the libraries they load), then
# shows the live tuner readout from the default microphone. With no
# capture device, and no other source asked for, plays the built-in demo.
# Arguments go to hzmonitor (default: --seconds 60).
set -euo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh
need_packages "${BUILD_PACKAGES[@]}"

log=build/run-build.log
mkdir -p build
if [ ! -x build/linux/bin/hzmonitor ] || [ ! -x build/linux/bin/ledctl ]; then
  echo "Building hzmonitor, ledctl and the libraries (first time only)..."
fi
# Quiet unless something fails; then the build's own words.
if ! { { [ -f build/linux/build.ninja ] || cmake --preset linux; } &&
  cmake --build --preset linux --target hzmonitor ledctl; } >"$log" 2>&1; then
  tail -40 "$log" >&2
  echo "run.sh: the build failed (all of it in $log)" >&2
  exit 1
fi

args=("$@")
[ ${#args[@]} -gt 0 ] || args=(--seconds 60)
rc=0
build/linux/bin/hzmonitor "${args[@]}" || rc=$?
# hzmonitor's status for no microphone, when no other source was asked for.
if [ $rc -eq 4 ]; then
  echo "No microphone here: playing the built-in demo instead."
  exec build/linux/bin/hzmonitor --demo "${args[@]}"
fi
exit $rc
