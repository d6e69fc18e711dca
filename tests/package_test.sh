#!/usr/bin/env bash
# How hosts get the libraries: an installed prefix used through find_package and
# pkg-config, the C, Python and C# examples, and the Debian package.
# usage: package_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
step() {
  local name=$1
  shift
  if "$@" >"$work/step.log" 2>&1; then
    echo "PASS: $name"
  else
    echo "FAIL: $name"
    sed 's/^/  | /' "$work/step.log" | tail -30
    failures=$((failures + 1))
  fi
}

# A cross build: its Debian package, run under the build's emulator.
emu=$(cat "$build/emulator.txt" 2>/dev/null || true)
if [ -n "$emu" ]; then
  # The architecture the binaries are for, from their own headers.
  header=$(readelf -h "$build/bin/hzmonitor")
  case $header in
    *AArch64*) arch=arm64 ;;
    *hard-float*) arch=armhf ;;
    *ARM*) arch=armel ;;
    *) arch=unknown ;;
  esac
  cross_deb() {
    (cd "$build" && cpack -G DEB -B "$work/deb") || return 1
    local deb
    deb=$(ls "$work"/deb/*.deb) || return 1
    dpkg-deb -I "$deb" | grep -E "Package|Architecture|Depends" &&
      [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] &&
      dpkg-deb -f "$deb" Depends | grep -E "libasound2 \(>= [0-9.]+\)" >/dev/null &&
      dpkg-deb -f "$deb" Depends | grep -E "libc6 \(>= [0-9.]+\)" >/dev/null &&
      dpkg-deb -f "$deb" Depends | grep -E "libstdc\+\+6 \(>= [0-9.]+\)" >/dev/null &&
      dpkg-deb -x "$deb" "$work/root" &&
      $emu "$work/root/usr/bin/hzmonitor" --demo --seconds 2 | tee "$work/deb.out" &&
      grep -q "196 Hz" "$work/deb.out"
  }
  step "Debian package for $arch: hzmonitor --demo from the unpacked root" cross_deb
  echo "package tests: $failures failed"
  exit $((failures > 0))
fi

prefix=$work/prefix
step "install into a prefix" cmake --install "$build" --prefix "$prefix"
lib=$prefix/lib
[ -d "$prefix/lib64" ] && lib=$prefix/lib64
# An LED tree for the SDK stand-in, and a tone for the file-backed capture source.
mkdir -p "$work/leds/white:flash"
echo 1 >"$work/leds/white:flash/max_brightness"
echo 0 >"$work/leds/white:flash/brightness"
export QUENLO_LEDS_ROOT=$work/leds
/usr/bin/python3 - "$work/tone.wav" <<'PY'
import math, struct, sys, wave
with wave.open(sys.argv[1], "wb") as w:
    w.setnchannels(1); w.setsampwidth(2); w.setframerate(16384)
    w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * 440 * i / 16384))) for i in range(16384 * 3)))
PY
export QUENLO_WAVEIN_FILE=$work/tone.wav QUENLO_WAVEIN_PACE=realtime

step "versioned shared objects" test -L "$lib/libQuenloHZDetect.so.1" -a -L "$lib/libQuenloLED.so.1" \
  -a -f "$lib/libQuenloHZDetect.so.1.0.0.1" -a -f "$lib/SamsungMobilesdk_2.dll"
consumer_cmake() {
  cmake -S "$src/tests/consumer" -B "$work/consumer" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" &&
    cmake --build "$work/consumer" && "$work/consumer/consumer"
}
step "find_package(Quenlo) consumer" consumer_cmake
consumer_pkgconfig() {
  export PKG_CONFIG_PATH=$lib/pkgconfig
  cc -o "$work/consumer-pc" "$src/tests/consumer/consumer.c" $(pkg-config --cflags --libs quenlo-hzdetect quenlo-led) \
    -Wl,-rpath,"$lib" && "$work/consumer-pc"
}
step "pkg-config consumer" consumer_pkgconfig

c_examples() {
  cc -std=c11 -Wall -Werror -I"$prefix/include" -o "$work/hzdetect_host" "$src/examples/c/hzdetect_host.c" -ldl &&
    cc -std=c11 -Wall -Werror -I"$prefix/include" -o "$work/led_host" "$src/examples/c/led_host.c" -ldl &&
    "$work/hzdetect_host" "$lib/libQuenloHZDetect.so.1" 2 | tee "$work/c.out" && grep -q "^440 Hz" "$work/c.out" &&
    "$work/led_host" "$lib/libQuenloLED.so.1" | grep -q "off: 999"
}
step "C examples" c_examples
python_examples() {
  /usr/bin/python3 "$src/examples/python/hzdetect.py" "$lib/libQuenloHZDetect.so.1" 2 | tee "$work/py.out" &&
    grep -q "^440 Hz" "$work/py.out" &&
    /usr/bin/python3 "$src/examples/python/led.py" "$lib/libQuenloLED.so.1" | grep -q "off: 999" &&
    [ "$(cat "$work/leds/white:flash/brightness")" = 0 ]
}
step "Python examples" python_examples
if command -v mcs >/dev/null && command -v mono >/dev/null; then
  csharp_example() {
    mcs -out:"$work/Quenlo.exe" "$src/examples/csharp/Quenlo.cs" &&
      LD_LIBRARY_PATH=$lib mono "$work/Quenlo.exe" | tee "$work/cs.out" && grep -q "^440 Hz" "$work/cs.out" &&
      grep -q "LED: 999 999" "$work/cs.out"
  }
  step "C# example under Mono" csharp_example
else
  echo "SKIP: C# example (no mcs and mono here)"
fi

# The README's example commands exactly as they stand, from a folder laid out
# like the repository, with this prefix for /opt/quenlo.
readme_examples() {
  local here=$work/readme
  mkdir -p "$here/build" && ln -s "$src/examples" "$here/examples" || return 1
  sed -n '/^<!-- examples:/,/^```$/p' "$src/README.md" | sed '1,2d;$d' | sed "s#/opt/quenlo#$prefix#g" \
    >"$here/examples.sh"
  grep -c . "$here/examples.sh" | grep -qv '^0$' || { echo "no example block in README.md"; return 1; }
  echo 0 >"$work/leds/white:flash/brightness"
  (cd "$here" && bash -ex examples.sh) 2>&1 | tee "$work/readme.out"
  [ "${PIPESTATUS[0]}" -eq 0 ] &&
    [ "$(grep -c '^440 Hz' "$work/readme.out")" -ge 4 ] &&
    [ "$(grep -c '^off: 999' "$work/readme.out")" -eq 2 ] &&
    grep -q "^LED: 999 999" "$work/readme.out" &&
    [ "$(cat "$work/leds/white:flash/brightness")" = 0 ]
}
if command -v mcs >/dev/null && command -v mono >/dev/null; then
  step "README: the example commands as written" readme_examples
fi
# The README's note on prefixes outside the linker's path: without an rpath the
# program does not start; LD_LIBRARY_PATH (or ldconfig) lets it.
linker_note() {
  cc -o "$work/consumer-norpath" "$src/tests/consumer/consumer.c" \
    $(PKG_CONFIG_PATH=$lib/pkgconfig pkg-config --cflags --libs quenlo-hzdetect quenlo-led) || return 1
  if "$work/consumer-norpath" 2>"$work/norpath.err"; then
    echo "started without an rpath; is $lib on the linker's path?"
    return 1
  fi
  grep -q "cannot open shared object file" "$work/norpath.err" && LD_LIBRARY_PATH=$lib "$work/consumer-norpath"
}
step "README: a prefix outside the linker's path" linker_note

deb_package() {
  (cd "$build" && cpack -G DEB -B "$work/deb") || return 1
  local deb
  deb=$(ls "$work"/deb/*.deb) || return 1
  # grep reads to the end: with -q, dpkg-deb could meet a closed pipe (pipefail).
  dpkg-deb -I "$deb" | grep -E "Package|Depends" &&
    dpkg-deb -I "$deb" | grep "Depends:.*libasound2" >/dev/null &&
    dpkg-deb -x "$deb" "$work/root" &&
    unset QUENLO_WAVEIN_FILE QUENLO_WAVEIN_PACE &&
    "$work/root/usr/bin/hzmonitor" --demo --seconds 2 | tee "$work/deb.out" &&
    grep -q "196 Hz" "$work/deb.out" &&
    test -f "$work/root/usr/lib/SamsungMobilesdk_2.dll" -o -f "$work/root/usr/lib/x86_64-linux-gnu/SamsungMobilesdk_2.dll"
}
step "Debian package: hzmonitor --demo from the unpacked root" deb_package

echo "package tests: $failures failed"
exit $((failures > 0))
