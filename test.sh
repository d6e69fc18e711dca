#!/usr/bin/env bash
# Installs what the build and tests need, builds every target and runs every
# leg; given leg names, only those, with only what they need.
# usage: test.sh [--list | LEG...]. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")"
. scripts/packages.sh
# shellcheck source=tests/legs/lib.sh
. tests/legs/lib.sh

all_legs=(format linux asan tsan stress package deb-chroot run-sh fuzz linux-armhf linux-armel linux-aarch64
  windows-x64 windows-x86 windows-arm64 same-bits windows-zip interrupt)

# usage: leg_info LEG: sets what it is (desc), what runs it (cmd), the packages
# it needs (pkgs, and optional ones whose lack the leg itself reports), the
# presets it builds (presets) and what it needs fetched first (fetch)
leg_info() {
  local host=("${BUILD_PACKAGES[@]}" pulseaudio libasound2-plugins help2man dpkg-dev)
  local sanitizers=(clang libclang-rt-14-dev)
  local windows=("${WINDOWS_PACKAGES[@]}" "${WINDOWS_ARM64_PACKAGES[@]}")
  optional=() presets=() fetch=()
  case $1 in
    format)
      desc="the C and C++ files against .clang-format (clang-format-14)"
      pkgs=(clang-format-14) cmd=(scripts/check_format.sh)
      ;;
    linux | asan | tsan)
      desc="the $1 preset's build and tests"
      pkgs=("${host[@]}") presets=("$1") cmd=(tests/legs/preset.sh "$1")
      [ "$1" = linux ] || pkgs+=("${sanitizers[@]}")
      ;;
    stress)
      desc="the stress tests under memcheck"
      pkgs=("${host[@]}" valgrind) presets=(linux) cmd=(tests/legs/stress.sh)
      ;;
    package)
      desc="packages, consumers and examples"
      pkgs=("${host[@]}" "${PACKAGING_PACKAGES[@]}") presets=(linux) cmd=(tests/legs/package.sh)
      ;;
    deb-chroot)
      desc="the Debian packages on a clean Debian 12"
      pkgs=("${host[@]}" "${PACKAGING_PACKAGES[@]}") presets=(linux) fetch=(debian-base)
      cmd=(tests/legs/deb_chroot.sh)
      ;;
    run-sh)
      desc="run.sh with a file that cannot be played"
      pkgs=("${BUILD_PACKAGES[@]}") cmd=(tests/legs/run_sh.sh)
      ;;
    fuzz)
      desc="fuzzing, 20 s a target"
      pkgs=("${host[@]}" "${sanitizers[@]}") presets=(fuzz) cmd=(tests/legs/fuzz.sh)
      ;;
    linux-armhf | linux-armel | linux-aarch64)
      desc="the $1 preset's tests and packages under qemu"
      pkgs=("${host[@]}" "${ARM_PACKAGES[@]}" "${PACKAGING_PACKAGES[@]}") presets=("$1") cmd=(tests/legs/arm.sh "$1")
      ;;
    windows-x64 | windows-x86 | windows-arm64)
      desc="the $1 preset under Wine"
      pkgs=("${host[@]}" "${windows[@]}") presets=("$1") cmd=(tests/legs/windows.sh "$1")
      [ "$1" != windows-x86 ] || optional=("${WINDOWS_X86_PACKAGES[@]}")
      [ "$1" != windows-arm64 ] || fetch=(wine-arm64)
      ;;
    same-bits)
      desc="the same bits on every target"
      pkgs=("${host[@]}" "${ARM_PACKAGES[@]}" "${windows[@]}") optional=("${WINDOWS_X86_PACKAGES[@]}")
      presets=(linux linux-armhf linux-armel linux-aarch64 windows-arm64 windows-x64 windows-x86) fetch=(wine-arm64)
      cmd=(tests/legs/same_bits.sh)
      ;;
    windows-zip)
      desc="every Windows preset's zip package"
      pkgs=("${host[@]}" "${windows[@]}") presets=(windows-x64 windows-x86 windows-arm64) cmd=(tests/legs/windows_zip.sh)
      ;;
    interrupt)
      desc="Ctrl-C stops a ./test.sh run and all it started, and leaves no temporary folder"
      pkgs=("${host[@]}" "${sanitizers[@]}") presets=(linux fuzz) cmd=(tests/test_sh_interrupt_test.sh)
      ;;
    *) return 1 ;;
  esac
}

if [ "${1:-}" = --list ]; then
  for name in "${all_legs[@]}"; do
    leg_info "$name"
    printf '%-14s %s\n' "$name" "$desc"
  done
  exit 0
fi
legs=("$@")
[ $# -gt 0 ] || legs=("${all_legs[@]}")

# Everything the legs need, once each, in the order they need it.
wanted=() maybe=() builds=() fetches=()
declare -A seen=()
add_once() {
  local list=$1 item
  shift
  for item in "$@"; do
    [ -z "${seen[$list $item]:-}" ] || continue
    seen[$list $item]=1
    eval "$list+=(\"\$item\")"
  done
}
for name in "${legs[@]}"; do
  leg_info "$name" || {
    echo "test.sh: no leg $name (./test.sh --list names them)" >&2
    exit 64
  }
  add_once wanted "${pkgs[@]}"
  add_once maybe "${optional[@]}"
  add_once builds "${presets[@]}"
  add_once fetches "${fetch[@]}"
done

# Every process of this run carries its marker, so that an interrupt or a
# failure can stop them all, daemons that left the process group included.
run_marker=quenlo-test-run-$$-$RANDOM$RANDOM
export QUENLO_TEST_RUNS=${QUENLO_TEST_RUNS:+$QUENLO_TEST_RUNS:}$run_marker
# The run's own temporary folder: what a test stopped mid-way leaves goes with it.
run_tmp=$(mktemp -d "${TMPDIR:-/tmp}/quenlo-test-run.XXXXXX")
export TMPDIR=$run_tmp
# usage: run_pids: the live processes of this run but this shell and this
# function's own: those with its marker and this shell's descendants (a
# chroot's env -i drops the marker)
run_pids() {
  local me=$BASHPID marked
  marked=$(grep -las -- "$run_marker" /proc/[0-9]*/environ | cut -d/ -f3 | tr '\n' ' ') || true
  ps -e -o pid=,ppid=,stat= | awk -v top=$$ -v me="$me" -v marked="$marked" '$3 !~ /^Z/ { up[$1] = $2 }
    END {
      n = split(marked, m, " ")
      for (i = 1; i <= n; i++) mark[m[i]] = 1
      for (p in up) {
        q = p
        while (q in up && q != top && q != me) q = up[q]
        if (p != top && q != me && (q == top || p in mark)) print p
      }
    }'
}
# The early jobs ignore SIGINT, as every background job of a script does: each
# process gets SIGTERM, and SIGKILL 5 s later.
stop_run() {
  local rc=$? pid pids began=$SECONDS
  trap '' HUP INT TERM
  declare -A told=()
  while pids=$(run_pids) && [ -n "$pids" ] && [ $((SECONDS - began)) -lt 10 ]; do
    for pid in $pids; do
      if [ -z "${told[$pid]:-}" ]; then
        told[$pid]=1
        kill -TERM "$pid" 2>/dev/null || true
      elif [ $((SECONDS - began)) -ge 5 ]; then
        kill -KILL "$pid" 2>/dev/null || true
      fi
    done
    sleep 0.2
  done
  wait 2>/dev/null || true
  if grep -q " ${run_tmp}[/ ]" /proc/mounts; then
    echo "test.sh: $run_tmp stays: something is still mounted in it" >&2
  else
    rm -rf "$run_tmp"
  fi
  exit "$rc"
}
trap stop_run EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

need_packages "${wanted[@]}"
# Where the i386 packages cannot be had, the x86 Wine leg says so and fails.
[ ${#maybe[@]} -eq 0 ] || need_packages "${maybe[@]}" || true

failed=()

# What later legs fetch or build starts now, at the lowest priority: the tests
# leave the processors idle much of the time, waiting on audio in real time.
# Each leg waits for what it needs; anything that failed early is done again by
# the leg, which then says why.
mkdir -p build/prepare
declare -A early_pid=()
# usage: early NAME COMMAND...: its output in build/prepare/NAME.log, and its
# exit status in build/prepare/NAME.rc once it ends
early() {
  local name=$1
  shift
  rm -f "build/prepare/$name.rc"
  (
    set +e
    renice -n 19 $BASHPID >/dev/null
    "$@" >"build/prepare/$name.log" 2>&1
    echo $? >"build/prepare/$name.rc"
  ) &
  early_pid[$name]=$!
}
# usage: ready NAME [quiet]: until NAME, if started, has its status, or its job
# (the early builds' one for build-PRESET) is gone without one
ready() {
  local began=$SECONDS rc=build/prepare/$1.rc pid=${early_pid[$1]:-}
  [ -n "$pid" ] || return 0
  while [ ! -f "$rc" ] && kill -0 "$pid" 2>/dev/null; do sleep 1; done
  [ -n "${2:-}" ] && return 0
  [ "$(cat "$rc" 2>/dev/null)" = 0 ] || echo "(the early $1 failed; the leg does it again: build/prepare/$1.log)"
  [ $((SECONDS - began)) -lt 2 ] || echo "(waited $((SECONDS - began)) s for the early $1)"
}
# usage: needs_of PRESET: what its build needs fetched or built first
needs_of() {
  case $1 in
    linux-arm*) echo arm-roots ;;
    windows-arm64) echo runtime ;;
  esac
}
arches=() needed=()
for preset in "${builds[@]}"; do
  case $preset in
    linux-armhf) arches+=(armhf) ;;
    linux-armel) arches+=(armel) ;;
    linux-aarch64) arches+=(arm64) ;;
  esac
  job=$(needs_of "$preset")
  [ -z "$job" ] || needed+=("$job")
done
# The downloads (the ARM target roots, arm64 Wine, a clean Debian 12 from the
# archive), the Windows ARM64 runtime from source, and every preset after the
# first, built in the order their legs come.
[ ${#arches[@]} -eq 0 ] ||
  early arm-roots bash -c 'for arch; do scripts/arm_sysroot.sh $arch || exit 1; done' - "${arches[@]}"
for job in wine-arm64 debian-base; do
  [[ " ${fetches[*]} " == *" $job "* ]] || continue
  case $job in
    wine-arm64) early wine-arm64 scripts/wine_arm64.sh ;;
    debian-base) early debian-base tests/deb_chroot_test.sh --base ;;
  esac
done
[[ " ${needed[*]} " != *" runtime "* ]] || early runtime scripts/winarm64_runtime.sh
early_builds() {
  local preset
  for preset in "$@"; do
    case $preset in
      linux-arm*) ready arm-roots quiet ;;
      windows-arm64) ready runtime quiet ;;
    esac
    build_preset "$preset" >"build/prepare/build-$preset.log" 2>&1
    echo $? >"build/prepare/build-$preset.rc"
  done
}
if [ ${#builds[@]} -gt 1 ]; then
  for preset in "${builds[@]:1}"; do rm -f "build/prepare/build-$preset.rc"; done
  early builds early_builds "${builds[@]:1}"
  for preset in "${builds[@]:1}"; do early_pid[build-$preset]=${early_pid[builds]}; done
fi

leg() {
  local name=$1 began=$SECONDS preset job
  leg_info "$name"
  echo "=== $name: $desc"
  for preset in "${presets[@]}"; do
    for job in $(needs_of "$preset") "build-$preset"; do ready "$job"; done
  done
  for job in "${fetch[@]}"; do ready "$job"; done
  if "${cmd[@]}"; then
    echo "=== $name: passed ($((SECONDS - began)) s)"
  else
    echo "=== $name: FAILED ($((SECONDS - began)) s)"
    failed+=("$name")
  fi
}
for name in "${legs[@]}"; do leg "$name"; done

if [ ${#failed[@]} -gt 0 ]; then
  echo "Failed legs: ${failed[*]}"
  exit 1
fi
echo "All legs passed in $SECONDS s."
