#!/usr/bin/env bash
# Runs the Windows DLLs of one build folder under Wine, x64, x86 or ARM64 as built
# (ARM64: Debian's arm64 Wine under qemu-aarch64, from scripts/wine_arm64.sh):
# export tables and resources, then a Windows host against winmm with no audio,
# the LED library with and without its SDK, and real capture from a PulseAudio
# sine source, whose server is killed mid-recording at the end.
# usage: wine_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../scripts/packages.sh"
failures=0
step() {
  local name=$1
  shift
  if "$@"; then echo "PASS: $name"; else echo "FAIL: $name"; failures=$((failures + 1)); fi
}

step "PE exports and resources" /usr/bin/python3 "$here/check_pe.py" "$build/bin/QuenloHZDetect.dll" \
  "$build/bin/QuenloLED.dll" "$build/wine/wine_host.exe" "$build/wine/SamsungMobilesdk_2.dll"

# A 32-bit build runs in a 32-bit prefix: no WoW64 layer, and it needs only
# 32-bit Wine and the 32-bit ALSA plugins.
machine=$(/usr/bin/python3 -c 'import sys, pefile; print(hex(pefile.PE(sys.argv[1], fast_load=True).FILE_HEADER.Machine))' \
  "$build/bin/QuenloHZDetect.dll")
case $machine in
  0x8664) winearch=win64 needs=() ;;
  0x14c) winearch=win32 needs=("${WINDOWS_X86_PACKAGES[@]}") ;;
  0xaa64) winearch=win64 needs=("${WINDOWS_ARM64_PACKAGES[@]}") ;;
  *)
    echo "FAIL: the DLLs are for machine $machine, neither x64, x86 nor ARM64"
    exit 1
    ;;
esac
mapfile -t missing < <(missing_packages "${needs[@]}")
if [ ${#missing[@]} -gt 0 ]; then
  echo "FAIL: running the $machine DLLs needs ${missing[*]}; ./test.sh as root installs them"
  exit 1
fi
if [ "$machine" = 0xaa64 ]; then
  # Its wine, wineboot and wineserver come first on PATH.
  wine_root=$(cd "$here/../.." && pwd)/build/sysroot/wine-arm64
  if ! "$here/../../scripts/wine_arm64.sh" "$wine_root"; then
    echo "FAIL: Debian's arm64 Wine could not be unpacked into $wine_root"
    exit 1
  fi
  export PATH=$wine_root/bin:$PATH
fi

work=$(mktemp -d)
. "$here/../support/pulse.sh"
cleanup() {
  stop_pulse
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
export WINEPREFIX=$work/prefix WINEARCH=$winearch WINEDEBUG=-all
# The first start builds the prefix; wait for it, or the first audio open stalls.
if ! timeout 300 wineboot -i >"$work/wineboot.log" 2>&1 || ! timeout 60 wineserver -w; then
  cat "$work/wineboot.log"
  echo "FAIL: a $winearch Wine prefix"
  exit 1
fi

# The application's folder: host, both DLLs, and the SDK double beside them. All
# on drive C: under qemu, Z: is the emulator's root, not the machine's.
drive=$WINEPREFIX/drive_c/test
app=$drive/app
mkdir -p "$app" "$drive/nosdk"
cp "$build/wine/wine_host.exe" "$build/wine/SamsungMobilesdk_2.dll" "$build/bin/QuenloHZDetect.dll" \
  "$build/bin/QuenloLED.dll" "$app/"
cp "$build/wine/wine_host.exe" "$build/bin/QuenloLED.dll" "$drive/nosdk/"
# The SDK in the current directory must not be found: only the application's folder counts.
cp "$build/wine/SamsungMobilesdk_2.dll" "$drive/"

host() { (cd "$1" && shift && timeout 60 wine ./wine_host.exe "$@"); }

wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d '' /f >/dev/null 2>&1
step "detector without an audio device" host "$app" detector-nodevice QuenloHZDetect.dll
step "LED with the SDK beside the application" host "$app" led-present QuenloLED.dll
step "LED without the SDK (one in the current directory)" \
  bash -c "cd '$drive' && timeout 60 wine nosdk/wine_host.exe led-missing nosdk/QuenloLED.dll"

# Real capture: Wine's ALSA driver, ALSA's pulse PCM, a PulseAudio sine source.
if ! start_pulse "$work"; then
  step "PulseAudio server started" false
else
  wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f >/dev/null 2>&1
  wineserver -w
  step "detector captures 880 Hz through winmm" host "$app" detector-capture QuenloHZDetect.dll 880
  step "detector unloaded while recording" host "$app" detector-unload QuenloHZDetect.dll 880
  # Last, as it kills the server: the tone heard, then the server gone mid-recording.
  # Without shared memory: a server killed while libpulse holds one of its blocks
  # deadlocks libpulse's threads, here Wine's audio thread and then waveInStop.
  outage() {
    echo "enable-shm = no" >"$work/client.conf"
    (cd "$app" && PULSE_CLIENTCONFIG=$work/client.conf timeout 60 wine ./wine_host.exe detector-outage \
      QuenloHZDetect.dll 880 >"$work/outage.log" 2>&1) &
    local host=$! rc
    for _ in $(seq 300); do
      grep -s "^heard" "$work/outage.log" >/dev/null && break
      sleep 0.1
    done
    kill -9 "$pulse_pid" && wait "$pulse_pid" 2>/dev/null
    pulse_pid=
    wait "$host"
    rc=$?
    # Wine's ALSA driver retries the dead device without end, each time in alsa-lib's words.
    grep -v "^ALSA lib" "$work/outage.log"
    return $rc
  }
  step "detector's text goes empty when the sound server dies" outage
fi

echo "wine tests: $failures failed"
exit $((failures > 0))
