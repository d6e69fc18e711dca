#!/usr/bin/env bash
# The same audio gives the same published values and bit-identical spectra on
# every target. usage: cross_target_check.sh NATIVE_BUILD TARGET_BUILD...
# Each build folder names its emulator in emulator.txt.
set -euo pipefail
native=$1
shift
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$native/bin/cross_digest" make "$work"
"$native/bin/cross_digest" run "$work"/*.wav >"$work/native.txt"
failures=0
for build in "$@"; do
  emulator=$(cat "$build/emulator.txt")
  name=$(basename "$build")
  $emulator "$build/bin/cross_digest" run "$work"/*.wav >"$work/$name.txt"
  if diff -u "$work/native.txt" "$work/$name.txt"; then
    echo "same as native: $name ($(wc -l <"$work/$name.txt") buffers)"
  else
    echo "DIFFERS from native: $name"
    failures=$((failures + 1))
  fi
done
exit $((failures > 0))
