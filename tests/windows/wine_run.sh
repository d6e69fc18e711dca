#!/usr/bin/env bash
# Runs one Windows program under the Wine of its machine (x64, x86, or ARM64
# through scripts/wine_arm64.sh) in a fresh prefix, as the emulator of a
# Windows build folder. Files named on the command line are copied onto drive C
# and passed by name (under qemu, Z: is the emulator's root, not the machine's);
# the program's text-mode line ends come back as Unix ones.
# usage: wine_run.sh PROGRAM[.exe] ARG...
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
shift
[ -f "$program" ] || program=$program.exe
machine=$(/usr/bin/python3 -c 'import sys, pefile; print(hex(pefile.PE(sys.argv[1], fast_load=True).FILE_HEADER.Machine))' \
  "$program") || exit 1
case $machine in
  0x8664) winearch=win64 ;;
  0x14c) winearch=win32 ;;
  0xaa64)
    winearch=win64
    wine_root=$(cd "$here/../.." && pwd)/build/sysroot/wine-arm64
    "$here/../../scripts/wine_arm64.sh" "$wine_root" >&2 || exit 1
    export PATH=$wine_root/bin:$PATH
    ;;
  *)
    echo "wine_run.sh: $program is for machine $machine" >&2
    exit 1
    ;;
esac
work=$(mktemp -d)
trap 'WINEPREFIX=$work/prefix wineserver -k 2>/dev/null; rm -rf "$work"' EXIT
export WINEPREFIX=$work/prefix WINEARCH=$winearch WINEDEBUG=-all
if ! timeout 300 wineboot -i >"$work/wineboot.log" 2>&1 || ! timeout 60 wineserver -w; then
  cat "$work/wineboot.log" >&2
  echo "wine_run.sh: no $winearch Wine prefix" >&2
  exit 1
fi
run=$WINEPREFIX/drive_c/run
mkdir -p "$run"
cp "$program" "$run/"
args=()
for a in "$@"; do
  if [ -f "$a" ]; then
    cp "$a" "$run/"
    args+=("$(basename "$a")")
  else
    args+=("$a")
  fi
done
(cd "$run" && timeout 300 wine "./$(basename "$program")" "${args[@]}") | tr -d '\r'
