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

# What later legs fetch or build starts now, at the lowest priority: the tests
# leave the processors idle much of the time, waiting on audio in real time.
# Each leg waits for what it needs; anything that failed early is done again by
# the leg, which then says why.
mkdir -p build/prepare
rm -f build/prepare/*.rc
# usage: early NAME COMMAND...: its output in build/prepare/NAME.log, and its
# exit status in build/prepare/NAME.rc once it ends
early() {
  local name=$1
  shift
  (
    set +e
    renice -n 19 $BASHPID >/dev/null
    "$@" >"build/prepare/$name.log" 2>&1
    echo $? >"build/prepare/$name.rc"
  ) &
  early_pid[$name]=$!
}
declare -A early_pid=()
# usage: ready NAME [quiet]: until NAME has its status, or its job (the early
# builds' one for build-PRESET) is gone without one
ready() {
  local began=$SECONDS rc=build/prepare/$1.rc pid=${early_pid[$1]:-${early_pid[builds]}}
  while [ ! -f "$rc" ] && kill -0 "$pid" 2>/dev/null; do sleep 1; done
  [ -n "${2:-}" ] && return 0
  [ "$(cat "$rc" 2>/dev/null)" = 0 ] || echo "(the early $1 failed; the leg does it again: build/prepare/$1.log)"
  [ $((SECONDS - began)) -lt 2 ] || echo "(waited $((SECONDS - began)) s for the early $1)"
}
# The downloads (the ARM target roots, arm64 Wine, a clean Debian 12 from the
# archive), the Windows ARM64 runtime from source, and every preset after the
# first, built in the order their legs come.
early arm-roots bash -c 'for arch in armhf armel arm64; do scripts/arm_sysroot.sh $arch || exit 1; done'
early wine-arm64 scripts/wine_arm64.sh
early debian-base tests/deb_chroot_test.sh --base
early runtime scripts/winarm64_runtime.sh
build_preset() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"
}
early_builds() {
  local preset
  for preset in asan tsan fuzz linux-armhf linux-armel linux-aarch64 windows-x64 windows-x86 windows-arm64; do
    case $preset in
      linux-arm*) ready arm-roots quiet ;;
      windows-arm64) ready runtime quiet ;;
    esac
    build_preset "$preset" >"build/prepare/build-$preset.log" 2>&1
    echo $? >"build/prepare/build-$preset.rc"
  done
}
early builds early_builds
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

# Each skipped test is named at the end, and fails the leg unless
# tests/allowed_skips lists it for this preset.
preset_leg() {
  local preset=$1
  shift
  [ "$preset" = linux ] || ready "build-$preset"
  build_preset "$preset" || return 1
  local rc=0
  ctest --preset "$preset" -j "$jobs" "$@" 2>&1 | tee "build/$preset/ctest.log" || rc=1
  tests/check_skips.sh "$preset" "build/$preset/ctest.log" || rc=1
  return $rc
}

leg "format (clang-format-14)" scripts/check_format.sh
leg "linux" preset_leg linux
leg "asan+ubsan" preset_leg asan
leg "tsan" preset_leg tsan

leg "stress under memcheck" tests/stress.sh build/linux
leg "packages, consumers and examples" tests/package_test.sh build/linux
# The amd64 packages in a minimal Debian 12 (made once, kept in build/chroot).
ready debian-base
leg "Debian packages on a clean Debian 12" tests/deb_chroot_test.sh build/linux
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

# The three targets at once: each takes one processor for its 20 s.
fuzz_leg() {
  ready build-fuzz
  build_preset fuzz || return 1
  local work rc=0 target pids=() names=()
  work=$(mktemp -d)
  for target in "fuzz_buffer 8192" "fuzz_analyze 70000" "fuzz_wav_file 4096"; do
    set -- $target
    mkdir -p "$work/$1"
    local seeds=()
    [ -d "tests/fuzz/seeds/$1" ] && seeds=("tests/fuzz/seeds/$1")
    build/fuzz/bin/$1 "$work/$1" "${seeds[@]}" -max_total_time=20 -max_len="$2" -print_final_stats=1 \
      >"$work/$1.log" 2>&1 &
    pids+=($!)
    names+=("$1")
  done
  local k
  for k in "${!pids[@]}"; do
    if ! wait "${pids[$k]}"; then
      tail -40 "$work/${names[$k]}.log"
      rc=1
    fi
    echo "${names[$k]}: $(grep -E '^stat::number_of_executed_units' "$work/${names[$k]}.log" | awk '{print $2}') inputs"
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
  ready "build-$1"
  build_preset "$1" && tests/windows/wine_test.sh "build/$1"
}
leg "windows-x64 under wine" windows_leg windows-x64
leg "windows-x86 under 32-bit wine" windows_leg windows-x86
# ARM64 DLLs under Debian's arm64 Wine in qemu-aarch64.
ready wine-arm64
leg "windows-arm64 under wine" windows_leg windows-arm64
# The Windows builds' digests are computed under their Wine.
leg "same bits on every target" tests/cross_target_check.sh build/linux build/linux-armhf build/linux-armel \
  build/linux-aarch64 build/windows-arm64 build/windows-x64 build/windows-x86
# Every Windows preset's zip, as cpack makes it in its build folder, holds what a
# MinGW or MSVC project and a user of the tools need, and nothing of the build's own.
windows_zip() {
  local preset out rc=0
  out=$(mktemp -d)
  for preset in $(cmake --list-presets | sed -n 's/^ *"\(windows-[^"]*\)".*/\1/p'); do
    mkdir "$out/$preset"
    if ! (cd "build/$preset" && cpack -G ZIP -B "$out/$preset" >/dev/null); then
      echo "$preset: no zip from build/$preset"
      rc=1
      continue
    fi
    /usr/bin/python3 - "$preset" "$out/$preset"/*.zip <<'PY' || rc=1
import os, sys, zipfile
preset, path = sys.argv[1:]
names = [n.split("/", 1)[1] for n in zipfile.ZipFile(path).namelist() if not n.endswith("/")]
want = ["include/quenlo_hzdetect.h", "include/quenlo_led.h", "lib/cmake/Quenlo/QuenloConfig.cmake",
        "share/doc/quenlo/LICENSE"]
for name in ("QuenloHZDetect", "QuenloLED"):
    want += [f"bin/{name}.dll", f"bin/{name}.dll.debug", f"lib/{name}.lib", f"lib/{name}.def", f"lib/lib{name}.dll.a"]
for tool in ("hzmonitor", "ledctl"):
    want += [f"bin/{tool}.exe", f"bin/{tool}.exe.debug"]
missing = sorted(set(want) - set(names))
extra = sorted(n for n in names if n not in want and not n.startswith("lib/cmake/Quenlo/"))
print(f"{preset}: {os.path.basename(path)}, {os.path.getsize(path)} bytes, {len(names)} files")
if missing or extra:
    print(f"{preset}: the zip lacks {missing}, and holds what it should not: {extra}")
sys.exit(1 if missing or extra else 0)
PY
  done
  rm -rf "$out"
  return $rc
}
leg "windows zip package" windows_zip

if [ ${#failed[@]} -gt 0 ]; then
  echo "Failed legs: ${failed[*]}"
  exit 1
fi
echo "All legs passed in $SECONDS s."
