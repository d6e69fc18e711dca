#!/usr/bin/env bash
# How hosts get the libraries: an installed prefix used through find_package and
# pkg-config, the C, Python and C# examples, and the Debian packages.
# usage: package_test.sh BUILD_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# shellcheck source-path=SCRIPTDIR source=support/checks.sh
. "$src/tests/support/checks.sh"

# The packages' version, from the changelog's newest entry; the version that
# brought HZReturnPitch, from the symbols file.
version=$(sed -n '1s/^quenlo (\([^)]*\)).*/\1/p' "$src/cmake/package/changelog.Debian")
pitch_version=$(awk '$1 == "HZReturnPitch@Base" { print $2 }' "$src/cmake/package/libquenlohzdetect1.symbols")

# Which libquenlohzdetect1 a program built against the unpacked packages in ROOT
# depends on, as dpkg-shlibdeps finds it through the package's symbols file
# when that package is built beside it.
# usage: shlibdeps_of ROOT DEB_DIR ARCH PROGRAM
shlibdeps_of() {
  local tree=$work/shlibdeps
  rm -rf "$tree" && mkdir -p "$tree/debian" || return 1
  printf 'Source: quenlo\n\nPackage: libquenlohzdetect1\nArchitecture: any\n\nPackage: probe\nArchitecture: any\n' \
    >"$tree/debian/control"
  dpkg-deb -R "$2/libquenlohzdetect1_${version}_$3.deb" "$tree/debian/libquenlohzdetect1" || return 1
  (cd "$tree" && dpkg-shlibdeps -O "$4" 2>/dev/null) | grep -oE "libquenlohzdetect1( \([^)]*\))?"
}

# The Debian packages of this build's architecture: each one there, lintian
# clean, Multi-Arch where the architectures co-install, Depends from the target's
# own packages, the symbols files against the exports, no run path, and the
# tools running from the unpacked files.
# usage: debian_packages ARCH TRIPLET [EMULATOR...]
debian_packages() {
  local arch=$1 triplet=$2
  shift 2
  local deb=$work/deb root=$work/debroot
  rm -rf "$deb" "$root"
  (cd "$build" && cpack -G DEB -B "$deb" >/dev/null) || return 1
  local p want=(libquenlohzdetect1 libquenloled1 libquenlo-dev quenlo)
  for p in "${want[@]}"; do
    [ -f "$deb/${p}_${version}_$arch.deb" ] || { echo "no $p package for $arch"; ls "$deb"; return 1; }
    dpkg-deb -I "$deb/${p}_${version}_$arch.deb" | grep -E "^ (Package|Architecture|Multi-Arch|Depends|Breaks|Replaces):"
    dpkg-deb -x "$deb/${p}_${version}_$arch.deb" "$root" || return 1
  done
  for p in libquenlohzdetect1 libquenloled1 quenlo; do
    [ -f "$deb/${p}-dbgsym_${version}_$arch.ddeb" ] || { echo "no $p-dbgsym package"; return 1; }
  done
  # lintian names what it finds; any error or warning fails the step.
  lintian --fail-on error,warning "$deb"/*.deb "$deb"/*.ddeb 2>&1 | grep -v "running with root privileges" | tee "$work/lintian.out"
  [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "lintian: errors or warnings above"; return 1; }
  echo "lintian: no error or warning on $(ls "$deb"/*.deb "$deb"/*.ddeb | wc -l) packages for $arch"
  for p in libquenlohzdetect1 libquenloled1 libquenlo-dev; do
    [ "$(dpkg-deb -f "$deb/${p}_${version}_$arch.deb" Multi-Arch)" = same ] || { echo "$p: not Multi-Arch: same"; return 1; }
  done
  local depends
  depends=$(dpkg-deb -f "$deb/libquenlohzdetect1_${version}_$arch.deb" Depends)
  grep -E "libasound2 \(>= [0-9.]+\)" <<<"$depends" >/dev/null && grep -E "libc6 \(>= [0-9.]+\)" <<<"$depends" >/dev/null &&
    grep -E "libstdc\+\+6 \(>= [0-9.]+\)" <<<"$depends" >/dev/null ||
    { echo "libquenlohzdetect1 Depends: $depends"; return 1; }
  # hzmonitor calls HZReturnPitch, which the single quenlo 1.0.0.1 and the
  # split 1.0.0.1-1 lack.
  dpkg --compare-versions "$pitch_version" gt 1.0.0.1-1 || { echo "HZReturnPitch is said to be in $pitch_version"; return 1; }
  dpkg-deb -f "$deb/quenlo_${version}_$arch.deb" Depends |
    grep -qF "libquenlohzdetect1 (>= $pitch_version), libquenloled1 (>= 1.0.0.1)" ||
    { echo "quenlo does not depend on the libraries it loads, with HZReturnPitch"; return 1; }
  # Each library's symbols file lists exactly what it exports; its shlibs names
  # the newest version there.
  local lib pkg ctl=$work/debctl
  for lib in HZDetect:libquenlohzdetect1 LED:libquenloled1; do
    pkg=${lib#*:} lib=libQuenlo${lib%:*}
    rm -rf "$ctl" && dpkg-deb -e "$deb/${pkg}_${version}_$arch.deb" "$ctl" || return 1
    diff <(readelf -W --dyn-syms "$root/usr/lib/$triplet/$lib.so.1" |
      awk '($5 == "GLOBAL" || $5 == "WEAK") && $7 != "UND" { sub(/@.*/, "", $8); print $8 "@Base" }' | sort) \
      <(awk '/^ / { print $1 }' "$ctl/symbols" | sort) || { echo "$pkg: the symbols file and the exports differ"; return 1; }
    grep -qx "$lib.so.1 $pkg #MINVER#" "$ctl/symbols" || { echo "$pkg: symbols: $(head -1 "$ctl/symbols")"; return 1; }
    [ "$(cat "$ctl/shlibs")" = "$lib 1 $pkg (>= $(awk '/^ / { print $2 }' "$ctl/symbols" | sort -V | tail -1))" ] ||
      { echo "$pkg: shlibs: $(cat "$ctl/shlibs")"; return 1; }
  done
  # A program that calls HZReturnPitch needs the version that has it; one that
  # calls only the first three exports, any since the split.
  if [ $# -eq 0 ]; then
    local uses
    for uses in "HZReturnPitch:$pitch_version" "HZCheckStart:1.0.0.1"; do
      printf '#include <quenlo_hzdetect.h>\nint main(void) { return (int)%s(); }\n' "${uses%:*}" >"$work/probe.c"
      cc -I"$root/usr/include" -o "$work/probe" "$work/probe.c" -L"$root/usr/lib/$triplet" -lQuenloHZDetect || return 1
      [ "$(shlibdeps_of "$root" "$deb" "$arch" "$work/probe")" = "libquenlohzdetect1 (>= ${uses#*:})" ] ||
        { echo "a program calling ${uses%:*} depends on $(shlibdeps_of "$root" "$deb" "$arch" "$work/probe")"; return 1; }
    done
  fi
  local f
  for f in "$root"/usr/bin/* "$root/usr/lib/$triplet"/*.so.* "$root/usr/lib/$triplet"/quenlo/*; do
    [ -L "$f" ] && continue
    if readelf -d "$f" | grep -E "RPATH|RUNPATH"; then echo "$f has a run path"; return 1; fi
  done
  zcat "$root/usr/share/man/man1/hzmonitor.1.gz" | grep -q -- "list-devices" &&
    zcat "$root/usr/share/man/man1/ledctl.1.gz" | grep -q "blink" || { echo "the manual pages lack the options"; return 1; }
  # The libraries are found where the linker would look once installed; the LED
  # library finds the SDK stand-in in its quenlo/ folder.
  local env=(env -u QUENLO_WAVEIN_FILE -u QUENLO_WAVEIN_PACE LD_LIBRARY_PATH="$root/usr/lib/$triplet")
  if [ $# -gt 0 ]; then env=(env -u QUENLO_WAVEIN_FILE -u QUENLO_WAVEIN_PACE "$@" -E LD_LIBRARY_PATH="$root/usr/lib/$triplet"); fi
  "${env[@]}" "$root/usr/bin/hzmonitor" --demo --seconds 2 | tee "$work/deb.out" && grep -q "196 Hz" "$work/deb.out" || return 1
  mkdir -p "$work/debleds/white:flash" && echo 7 >"$work/debleds/white:flash/max_brightness" &&
    echo 0 >"$work/debleds/white:flash/brightness" || return 1
  QUENLO_LEDS_ROOT=$work/debleds "${env[@]}" "$root/usr/bin/ledctl" on &&
    [ "$(cat "$work/debleds/white:flash/brightness")" = 7 ] || { echo "ledctl on from the packages did not switch"; return 1; }
}

# A cross build: its Debian packages, run under the build's emulator.
emu=$(cat "$build/emulator.txt" 2>/dev/null || true)
if [ -n "$emu" ]; then
  # The architecture the binaries are for, from their own headers.
  header=$(readelf -h "$build/bin/hzmonitor")
  case $header in
    *AArch64*) arch=arm64 triplet=aarch64-linux-gnu ;;
    *hard-float*) arch=armhf triplet=arm-linux-gnueabihf ;;
    *ARM*) arch=armel triplet=arm-linux-gnueabi ;;
    *) arch=unknown ;;
  esac
  step "Debian packages for $arch: lintian, Depends, Multi-Arch, the tools from the unpacked files" \
    debian_packages "$arch" "$triplet" $emu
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

# What the detector examples print for the 440 Hz tone: the text, and the pitch
# within half a hertz.
heard='^440 Hz, pitch 4(39\.[5-9][0-9]|40\.([0-4][0-9]|50)) Hz$'
c_examples() {
  cc -std=c11 -Wall -Werror -I"$prefix/include" -o "$work/hzdetect_host" "$src/examples/c/hzdetect_host.c" -ldl &&
    cc -std=c11 -Wall -Werror -I"$prefix/include" -o "$work/led_host" "$src/examples/c/led_host.c" -ldl &&
    "$work/hzdetect_host" "$lib/libQuenloHZDetect.so.1" 2 | tee "$work/c.out" && grep -Eq "$heard" "$work/c.out" &&
    "$work/led_host" "$lib/libQuenloLED.so.1" | grep -q "off: 999"
}
step "C examples" c_examples
python_examples() {
  /usr/bin/python3 "$src/examples/python/hzdetect.py" "$lib/libQuenloHZDetect.so.1" 2 | tee "$work/py.out" &&
    grep -Eq "$heard" "$work/py.out" &&
    /usr/bin/python3 "$src/examples/python/led.py" "$lib/libQuenloLED.so.1" | grep -q "off: 999" &&
    [ "$(cat "$work/leds/white:flash/brightness")" = 0 ]
}
step "Python examples" python_examples
# Without Mono the two legs that need it fail, saying so.
have_mono() {
  command -v mcs >/dev/null && command -v mono >/dev/null && return 0
  echo "mcs and mono are not here (apt-get install mono-mcs mono-runtime)"
  return 1
}
csharp_example() {
  have_mono &&
    mcs -out:"$work/Quenlo.exe" "$src/examples/csharp/Quenlo.cs" &&
    LD_LIBRARY_PATH=$lib mono "$work/Quenlo.exe" | tee "$work/cs.out" && grep -Eq "$heard" "$work/cs.out" &&
    grep -q "LED: 999 999" "$work/cs.out"
}
step "C# example under Mono" csharp_example

# The example commands of docs/api.md exactly as they stand, from a folder laid out
# like the repository, with this prefix for /opt/quenlo.
readme_examples() {
  local here=$work/readme
  have_mono || return 1
  mkdir -p "$here/build" && ln -s "$src/examples" "$here/examples" || return 1
  sed -n '/^<!-- examples:/,/^```$/p' "$src/docs/api.md" | sed '1,2d;$d' | sed "s#/opt/quenlo#$prefix#g" \
    >"$here/examples.sh"
  grep -c . "$here/examples.sh" | grep -qv '^0$' || { echo "no example block in docs/api.md"; return 1; }
  echo 0 >"$work/leds/white:flash/brightness"
  (cd "$here" && bash -ex examples.sh) 2>&1 | tee "$work/readme.out"
  [ "${PIPESTATUS[0]}" -eq 0 ] &&
    [ "$(grep -Ec "$heard" "$work/readme.out")" -ge 4 ] &&
    [ "$(grep -c '^off: 999' "$work/readme.out")" -eq 2 ] &&
    grep -q "^LED: 999 999" "$work/readme.out" &&
    [ "$(cat "$work/leds/white:flash/brightness")" = 0 ]
}
step "docs/api.md: the example commands as written" readme_examples
# The note in docs/api.md on prefixes outside the linker's path: without an rpath the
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
step "docs/api.md: a prefix outside the linker's path" linker_note

step "Debian packages for $(dpkg --print-architecture): lintian, Depends, Multi-Arch, the tools from the unpacked files" \
  debian_packages "$(dpkg --print-architecture)" "$(dpkg-architecture -qDEB_HOST_MULTIARCH)"

echo "package tests: $failures failed"
exit $((failures > 0))
