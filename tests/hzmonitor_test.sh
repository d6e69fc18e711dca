#!/usr/bin/env bash
# hzmonitor as a user runs it: the demo through the file source, and a missing device.
set -euo pipefail
monitor=$1
run() { ${QUENLO_EMULATOR:-} "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

out=$(run "$monitor" --demo --seconds 2.2)
echo "$out"
grep -q "196 Hz   G3" <<<"$out" || fail "the demo's first note was not shown"
grep -Eq "^buffers: (8|9|10)$" <<<"$out" || fail "unexpected buffer count"

set +e
out=$(QUENLO_WAVEIN_FILE=/nonexistent.wav run "$monitor" --seconds 1 2>&1)
rc=$?
set -e
[ $rc -eq 2 ] || fail "no device exited $rc"
grep -q "no capture device" <<<"$out" || fail "no device said: $out"
echo "hzmonitor: all checks passed"
