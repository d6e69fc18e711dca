#!/usr/bin/env bash
# Runs the Windows DLLs of one build folder under Wine, x64, x86 or ARM64 as built
# (ARM64: Debian's arm64 Wine under qemu-aarch64, from scripts/wine_arm64.sh):
# export tables and resources, then a Windows host against winmm with no audio,
# the LED library with and without its SDK, and real capture from a PulseAudio
# sine source, whose server is killed mid-recording at the end. Then the zip
# (cpack -G ZIP) as a user unpacks it: its import libraries, .def files and
# stripped binaries, a CMake consumer built by MinGW and one by an MSVC-ABI
# compiler (clang, lld-link), and the tools, live capture included. And
# wave_in_test's waveIn rules against Wine's winmm, with no device and recording.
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
# The MSVC-ABI consumer's target and its import libraries' machine.
case $machine in
  0x8664) winearch=win64 needs=() msvc_target=x86_64-pc-windows-msvc dlltool_machine=i386:x86-64 ;;
  0x14c) winearch=win32 needs=("${WINDOWS_X86_PACKAGES[@]}") msvc_target=i686-pc-windows-msvc dlltool_machine=i386 ;;
  0xaa64) winearch=win64 needs=("${WINDOWS_ARM64_PACKAGES[@]}") msvc_target=aarch64-pc-windows-msvc dlltool_machine=arm64 ;;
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
# that Wine runs sits on drive C: under qemu, Z: is the emulator's root, not the
# machine's.
drive=$WINEPREFIX/drive_c/test
app=$drive/app
mkdir -p "$app" "$drive/nosdk"
cp "$build/wine/wine_host.exe" "$build/wine/SamsungMobilesdk_2.dll" "$build/bin/QuenloHZDetect.dll" \
  "$build/bin/QuenloLED.dll" "$build/wine/wave_in_rules.exe" "$app/"
cp "$build/wine/wine_host.exe" "$build/bin/QuenloLED.dll" "$drive/nosdk/"
# The SDK in the current directory must not be found: only the application's folder counts.
cp "$build/wine/SamsungMobilesdk_2.dll" "$drive/"

host() { (cd "$1" && shift && timeout 60 wine ./wine_host.exe "$@"); }
# wave_in_test's rules against Wine's winmm; where Wine answers otherwise than
# documented it is expected to, and says so.
rules() { (cd "$app" && timeout 120 wine ./wave_in_rules.exe "$1") | tr -d '\r'; }

# The zip as a user unpacks it, and an application folder of its binaries with
# the SDK double; the consumers join them there.
pkg=
zipapp=$drive/zipapp
unpack_zip() {
  (cd "$build" && cpack -G ZIP -B "$work/cpack") >"$work/cpack.log" 2>&1 &&
    /usr/bin/python3 -m zipfile -e "$work"/cpack/*.zip "$work/unzipped" || {
    cat "$work/cpack.log"
    return 1
  }
  pkg=$(echo "$work"/unzipped/quenlo-*)
  mkdir -p "$zipapp" "$drive/zipnosdk" && cp "$pkg"/bin/*.dll "$pkg"/bin/*.exe "$build/wine/SamsungMobilesdk_2.dll" "$zipapp/" &&
    cp "$pkg/bin/ledctl.exe" "$pkg/bin/QuenloLED.dll" "$drive/zipnosdk/"
}
step "the zip made and unpacked" unpack_zip
[ -n "$pkg" ] && step "zip: .def files and import libraries match the DLLs, binaries stripped" \
  /usr/bin/python3 "$here/check_pe.py" --package "$pkg"

# Builds consumer/ against the zip with the CMake arguments given, and puts it
# in the application folder as NAME.exe.
consumer() {
  local name=$1
  shift
  cmake -S "$here/consumer" -B "$work/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_PREFIX_PATH="$pkg" \
    "$@" >"$work/$name.log" 2>&1 && cmake --build "$work/$name" -v >>"$work/$name.log" 2>&1 &&
    cp "$work/$name/consumer.exe" "$zipapp/$name.exe" || {
    cat "$work/$name.log"
    return 1
  }
}
# The MSVC-ABI one links the .lib files and a kernel32 import library made here
# (64-bit names carry no stdcall decoration; -k takes it off the names looked up in
# the DLL).
msvc_consumer() {
  if [ "$dlltool_machine" = i386 ]; then cp "$here/consumer/kernel32.def" "$work/kernel32.def"; else
    sed 's/@[0-9]*$//' "$here/consumer/kernel32.def" >"$work/kernel32.def"
  fi
  llvm-dlltool-14 -m "$dlltool_machine" -k -d "$work/kernel32.def" -D kernel32.dll -l "$work/kernel32.lib" &&
    consumer msvc_consumer -DCMAKE_TOOLCHAIN_FILE="$here/toolchain-clang-msvc.cmake" \
      -DQUENLO_MSVC_TARGET="$msvc_target" -DQUENLO_KERNEL32_LIB="$work/kernel32.lib" &&
    grep -q "lib/QuenloHZDetect.lib" "$work/msvc_consumer.log" && grep -q "lib/QuenloLED.lib" "$work/msvc_consumer.log"
}
if [ -n "$pkg" ]; then
  toolchain=$(sed -n 's/^CMAKE_TOOLCHAIN_FILE:[A-Z]*=//p' "$build/CMakeCache.txt")
  mingw_consumer() {
    consumer mingw_consumer -DCMAKE_TOOLCHAIN_FILE="$toolchain" &&
      grep -q "lib/libQuenloHZDetect.dll.a" "$work/mingw_consumer.log" && grep -q "lib/libQuenloLED.dll.a" "$work/mingw_consumer.log"
  }
  step "zip: a MinGW CMake consumer builds against the .dll.a files" mingw_consumer
  step "zip: an MSVC-ABI CMake consumer ($msvc_target) builds against the .lib files" msvc_consumer
fi
# A tool from the zip: status and what it printed, with Windows's line ends.
tool() {
  local dir=$1
  shift
  (cd "$dir" && timeout 60 wine "$@" >"$work/tool.out" 2>"$work/tool.err")
  local rc=$?
  sed -i 's/\r$//' "$work/tool.out" "$work/tool.err"
  return $rc
}
# What the Windows build cannot do: refused with 64 and a reason, which --help names.
refusals() {
  local fails=0 args want rc
  while IFS='|' read -r args want; do
    # shellcheck disable=SC2086
    tool "$zipapp" ./hzmonitor.exe $args
    rc=$?
    if [ $rc -ne 64 ] || ! grep -q -- "$want" "$work/tool.err"; then
      echo "hzmonitor $args: status $rc, said: $(cat "$work/tool.err")"
      fails=$((fails + 1))
    fi
  done <<'CASES'
--demo|--demo: the Windows build has no file-backed capture source
song.wav|song.wav: the Windows build plays no files
--seconds 1 song.flac|song.flac: the Windows build plays no files
--device hw:0|--device: on Windows the detector records from the device chosen in Windows's sound settings
--plot run.png|--plot: this build cannot draw (it was built without cairo)
--seconds -1|usage: hzmonitor
CASES
  tool "$zipapp" ./hzmonitor.exe --help || fails=$((fails + 1))
  grep -q "Not in the Windows build (refused with status 64): playing FILE and --demo" "$work/tool.out" ||
    { echo "--help does not say what the Windows build lacks" && fails=$((fails + 1)); }
  return $((fails > 0))
}

wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d '' /f >/dev/null 2>&1
step "winmm's waveIn rules without an audio device" rules none
step "detector without an audio device" host "$app" detector-nodevice QuenloHZDetect.dll
step "LED with the SDK beside the application" host "$app" led-present QuenloLED.dll
step "LED without the SDK (one in the current directory)" \
  bash -c "cd '$drive' && timeout 60 wine nosdk/wine_host.exe led-missing nosdk/QuenloLED.dll"
if [ -n "$pkg" ]; then
  for c in mingw_consumer msvc_consumer; do
    [ -f "$zipapp/$c.exe" ] && step "zip: $c gets status 1 with no audio driver and switches the LED" \
      bash -c "cd '$zipapp' && timeout 60 wine ./$c.exe"
  done
  step "zip: hzmonitor.exe refuses what the Windows build lacks, with 64" refusals
  no_device() { tool "$zipapp" ./hzmonitor.exe --seconds 1; [ $? -eq 4 ] && grep -q "no capture device (status 1)" "$work/tool.err"; }
  step "zip: hzmonitor.exe without an audio device exits 4" no_device
  step "zip: ledctl.exe on, off and blink with the SDK double beside it" \
    bash -c "cd '$zipapp' && timeout 60 wine ./ledctl.exe on && timeout 60 wine ./ledctl.exe off &&
      timeout 60 wine ./ledctl.exe blink 2 --interval 10"
  no_sdk() { tool "$drive/zipnosdk" ./ledctl.exe on; [ $? -eq 2 ] && grep -q "vendor SDK not found" "$work/tool.err"; }
  step "zip: ledctl.exe without the SDK exits 2" no_sdk
fi

# Real capture: Wine's ALSA driver, ALSA's pulse PCM, a PulseAudio sine source.
if ! start_pulse "$work"; then
  step "PulseAudio server started" false
else
  wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d alsa /f >/dev/null 2>&1
  wineserver -w
  step "detector captures 880 Hz through winmm" host "$app" detector-capture QuenloHZDetect.dll 880
  step "detector unloaded while recording" host "$app" detector-unload QuenloHZDetect.dll 880
  step "winmm's waveIn rules on the PulseAudio source" rules recording
  if [ -n "$pkg" ]; then
    # The tone's rows: the text 880, the pitch 880.00 +- 0.50 Hz (88000 +- 50
    # hundredths), A5.
    csv() {
      tool "$zipapp" ./hzmonitor.exe --csv --seconds 3 || { cat "$work/tool.err"; return 1; }
      head -1 "$work/tool.out" | grep -qx "seconds,hertz,pitch,note,cents" &&
        awk -F, 'NR > 1 && $2 == "880" && $3 ~ /^[0-9]+\.[0-9][0-9]$/ && $4 == "A5" {
          sub(/\./, "", $3); p = $3 + 0; if (p >= 87950 && p <= 88050) ok = 1 } END { exit !ok }' "$work/tool.out" ||
        { cat "$work/tool.out" "$work/tool.err"; return 1; }
    }
    step "zip: hzmonitor.exe --csv reads the PulseAudio sine source" csv
    devices() { tool "$zipapp" ./hzmonitor.exe --list-devices && grep -q "^0: ." "$work/tool.out" || { cat "$work/tool.out" "$work/tool.err"; return 1; }; }
    step "zip: hzmonitor.exe --list-devices lists winmm's recording devices" devices
  fi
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
