#!/usr/bin/env bash
# Installs what the build and tests need, builds every target and runs every test.
# Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh

need_packages "${BUILD_PACKAGES[@]}" clang libclang-rt-14-dev clang-format-14 valgrind "${WINDOWS_PACKAGES[@]}" "${ARM_PACKAGES[@]}" \
  "${WINDOWS_ARM64_PACKAGES[@]}" "${PACKAGING_PACKAGES[@]}"
# Where the i386 packages cannot be had, the x86 Wine leg says so and fails.
need_packages "${WINDOWS_X86_PACKAGES[@]}" || true

jobs=$(nproc)
failed=()
leg() {
  local name=$1
  shift
  local began=$SECONDS
  echo "=== $name"
  if "$@"; then
    echo "=== $name: passed ($((SECONDS - began)) s)"
  else
    echo "=== $name: FAILED ($((SECONDS - began)) s)"
    failed+=("$name")
  fi
}

preset_leg() {
  local preset=$1
  shift
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs" &&
    ctest --preset "$preset" -j "$jobs" "$@"
}

leg "format (clang-format-14)" scripts/check_format.sh
leg "linux" preset_leg linux
leg "asan+ubsan" preset_leg asan
leg "tsan" preset_leg tsan

leg "stress under memcheck" tests/stress.sh build/linux
leg "packages, consumers and examples" tests/package_test.sh build/linux
# run.sh as a user runs it: a file asked for that cannot be played says why and
# is not replaced by the demo.
run_sh_asked() {
  local out rc
  out=$(./run.sh "$PWD/build/no-such-song.flac" --seconds 1 2>&1)
  rc=$?
  echo "$out"
  [ $rc -eq 2 ] && grep -q "no-such-song.flac: No such file or directory" <<<"$out" && ! grep -q "demo" <<<"$out"
}
leg "run.sh with a file that cannot be played" run_sh_asked

fuzz_leg() {
  cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "$jobs" || return 1
  local work rc=0 target
  work=$(mktemp -d)
  for target in "fuzz_buffer 8192" "fuzz_analyze 70000" "fuzz_wav_file 4096"; do
    set -- $target
    mkdir -p "$work/$1"
    local seeds=()
    [ -d "tests/fuzz/seeds/$1" ] && seeds=("tests/fuzz/seeds/$1")
    if ! build/fuzz/bin/$1 "$work/$1" "${seeds[@]}" -max_total_time=20 -max_len="$2" -print_final_stats=1 \
      >"$work/$1.log" 2>&1; then
      tail -40 "$work/$1.log"
      rc=1
    fi
    echo "$1: $(grep -E '^stat::number_of_executed_units' "$work/$1.log" | awk '{print $2}') inputs"
  done
  rm -rf "$work"
  return "$rc"
}
leg "fuzzing (20 s a target)" fuzz_leg

# 32-bit ARM with hard and soft float, and aarch64: the same tests under qemu,
# live capture included, then each one's Debian package.
arm_leg() {
  preset_leg "$1" -LE stress && tests/package_test.sh "build/$1"
}
for arm in linux-armhf linux-armel linux-aarch64; do
  leg "$arm under qemu" arm_leg "$arm"
done
windows_leg() {
  local preset=$1
  cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" -j "$jobs" &&
    tests/windows/wine_test.sh "build/$preset"
}
# ARM64 DLLs under Debian's arm64 Wine in qemu-aarch64; before the same-bits
# check, which runs their digests there too.
leg "windows-arm64 under wine" windows_leg windows-arm64
leg "same bits on every target" tests/cross_target_check.sh build/linux build/linux-armhf build/linux-armel \
  build/linux-aarch64 build/windows-arm64

leg "windows-x64 under wine" windows_leg windows-x64
windows_zip() {
  local out
  out=$(mktemp -d)
  (cd "build/$1" && cpack -G ZIP -B "$out" >/dev/null) &&
    /usr/bin/python3 - "$out"/*.zip <<'PY'
import sys, zipfile
names = zipfile.ZipFile(sys.argv[1]).namelist()
want = ["bin/QuenloHZDetect.dll", "bin/QuenloLED.dll", "lib/libQuenloHZDetect.dll.a", "lib/libQuenloLED.dll.a",
        "include/quenlo_hzdetect.h", "include/quenlo_led.h", "share/doc/quenlo/LICENSE"]
missing = [w for w in want if not any(n.endswith(w) for n in names)]
print("zip holds " + ", ".join(want) if not missing else "zip lacks " + ", ".join(missing))
sys.exit(1 if missing else 0)
PY
  local rc=$?
  rm -rf "$out"
  return $rc
}
leg "windows zip package" windows_zip windows-x64
leg "windows-arm64 zip package" windows_zip windows-arm64
leg "windows-x86 under 32-bit wine" windows_leg windows-x86

if [ ${#failed[@]} -gt 0 ]; then
  echo "Failed legs: ${failed[*]}"
  exit 1
fi
echo "All legs passed in $SECONDS s."
