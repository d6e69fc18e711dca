#!/usr/bin/env bash
# ledctl end to end: the LED library and its LED-class SDK against a fake sysfs tree.
set -euo pipefail
ledctl=$1
libdir=$2
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir "$root/white:flash" "$root/red:status"
echo 200 >"$root/white:flash/max_brightness"
echo 0 >"$root/white:flash/brightness"
export QUENLO_LEDS_ROOT=$root
run() { ${QUENLO_EMULATOR:-} "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

run "$ledctl" on
[ "$(cat "$root/white:flash/brightness")" = 200 ] || fail "on did not write max_brightness"
run "$ledctl" off
[ "$(cat "$root/white:flash/brightness")" = 0 ] || fail "off did not write 0"
run "$ledctl" blink 2 --interval 10
[ "$(cat "$root/white:flash/brightness")" = 0 ] || fail "blink did not end off"

# Without the SDK beside the library: a clear message and a failure status.
alone=$(mktemp -d)
trap 'rm -rf "$root" "$alone"' EXIT
cp "$libdir/libQuenloLED.so" "$ledctl" "$alone/"
set +e
out=$(run "$alone/$(basename "$ledctl")" --library "$alone/libQuenloLED.so" on 2>&1)
rc=$?
set -e
[ $rc -eq 2 ] || fail "missing SDK exited $rc"
grep -q "vendor SDK not found" <<<"$out" || fail "missing SDK said: $out"
run "$ledctl" bogus 2>/dev/null && fail "a bad command succeeded"
echo "ledctl: all checks passed"
