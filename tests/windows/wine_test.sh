#!/usr/bin/env bash
# Runs the Windows DLLs of one build folder under Wine: export tables and
# resources, then a Windows host against winmm with no audio, the LED library
# with and without its SDK, and real capture from a PulseAudio sine source.
# usage: wine_test.sh BUILD_DIR [--no-run]   (--no-run: PE checks only)
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
failures=0
step() {
  local name=$1
  shift
  if "$@"; then echo "PASS: $name"; else echo "FAIL: $name"; failures=$((failures + 1)); fi
}

step "PE exports and resources" /usr/bin/python3 "$here/check_pe.py" "$build/bin/QuenloHZDetect.dll" "$build/bin/QuenloLED.dll"
if [ "${2:-}" = "--no-run" ]; then
  exit $((failures > 0))
fi

work=$(mktemp -d)
pulse_pid=
cleanup() {
  [ -n "$pulse_pid" ] && kill "$pulse_pid" 2>/dev/null && wait "$pulse_pid" 2>/dev/null
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export WINEPREFIX=$work/prefix WINEDEBUG=-all
# The first start builds the prefix; wait for it, or the first audio open stalls.
wineboot -i >/dev/null 2>&1
wineserver -w

# The application's folder: host, both DLLs, and the SDK double beside them.
app=$work/app
mkdir -p "$app" "$work/nosdk"
cp "$build/wine/wine_host.exe" "$build/wine/SamsungMobilesdk_2.dll" "$build/bin/QuenloHZDetect.dll" \
  "$build/bin/QuenloLED.dll" "$app/"
cp "$build/wine/wine_host.exe" "$build/bin/QuenloLED.dll" "$work/nosdk/"
# The SDK in the current directory must not be found: only the application's folder counts.
cp "$build/wine/SamsungMobilesdk_2.dll" "$work/"

host() { (cd "$1" && shift && timeout 60 wine ./wine_host.exe "$@"); }

wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d '' /f >/dev/null 2>&1
step "detector without an audio device" host "$app" detector-nodevice QuenloHZDetect.dll
step "LED with the SDK beside the application" host "$app" led-present QuenloLED.dll
step "LED without the SDK (one in the current directory)" \
  bash -c "cd '$work' && timeout 60 wine nosdk/wine_host.exe led-missing nosdk/QuenloLED.dll"

# Real capture: Wine's ALSA driver, ALSA's pulse PCM, a PulseAudio sine source.
export XDG_RUNTIME_DIR=$work/run
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit \
  -L module-native-protocol-unix -L "module-sine-source frequency=880 rate=16384" \
  >"$work/pulse.log" 2>&1 &
pulse_pid=$!
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/pulse/native" ] && break; sleep 0.1; done
if [ ! -S "$XDG_RUNTIME_DIR/pulse/native" ]; then
  cat "$work/pulse.log"
  step "PulseAudio server started" false
else
  printf 'pcm.!default { type pulse }\nctl.!default { type pulse }\n' >"$work/asound.conf"
  export ALSA_CONFIG_PATH=$work/asound.conf
  wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f >/dev/null 2>&1
  wineserver -w
  step "detector captures 880 Hz through winmm" host "$app" detector-capture QuenloHZDetect.dll 880
  step "detector unloaded while recording" host "$app" detector-unload QuenloHZDetect.dll 880
fi

echo "wine tests: $failures failed"
exit $((failures > 0))
