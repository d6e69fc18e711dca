#!/usr/bin/env bash
# hzmonitor on a live microphone: ALSA's default device is a private PulseAudio
# whose source plays 880 Hz, read through the pulse plug-in.
# usage: hzmonitor_live_test.sh HZMONITOR   (QUENLO_EMULATOR runs a cross-built one)
set -uo pipefail
monitor=$1
emu=${QUENLO_EMULATOR:-}
work=$(mktemp -d)
. "$(dirname "$0")/../support/pulse.sh"
trap 'stop_pulse; rm -rf "$work"' EXIT
unset QUENLO_WAVEIN_FILE QUENLO_WAVEIN_PACE
# Under ThreadSanitizer: libpulse's own threads are not ours to judge.
export TSAN_OPTIONS="${TSAN_OPTIONS:+$TSAN_OPTIONS:}suppressions=$(cd "$(dirname "$0")" && pwd)/../support/pulse.tsan.supp"
start_pulse "$work" || { echo "FAIL: the PulseAudio server did not start"; exit 1; }

# The sine source delivers in bursts of about 2 s: 5 s hold at least two.
csv=$($emu "$monitor" --csv --seconds 5 2>"$work/err")
rc=$?
cat "$work/err"
[ $rc -eq 0 ] || { echo "FAIL: hzmonitor exited $rc"; exit 1; }
grep -q "default microphone" "$work/err" || { echo "FAIL: the source was not named the microphone"; exit 1; }
# The text 880 and the pitch 880.00 +- 0.50 Hz (within a cent of A5).
tone=',880,8(79\.[5-9][0-9]|80\.([0-4][0-9]|50)),A5,(-1|0|1)$'
n=$(grep -Ec "$tone" <<<"$csv")
other=$(tail -n +2 <<<"$csv" | grep -Ev "$tone|,(880)?,,,\$")
if [ "$n" -lt 4 ] || [ -n "$other" ]; then
  echo "FAIL: $n polls read 880 Hz with its pitch; others: ${other:-none}"
  echo "$csv"
  exit 1
fi
echo "hzmonitor: 880 Hz and its pitch live in $n of $(($(wc -l <<<"$csv") - 1)) polls"
