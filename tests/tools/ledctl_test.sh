#!/usr/bin/env bash
# ledctl end to end: the LED library and its LED-class SDK against fake sysfs
# trees; its messages and exit codes; an interrupted blink ends with the flash off.
# usage: ledctl_test.sh LEDCTL LIBDIR   (QUENLO_EMULATOR runs a cross-built one)
set -uo pipefail
ledctl=$1
libdir=$2
emu=${QUENLO_EMULATOR:-}
work=$(mktemp -d)
# shellcheck source-path=SCRIPTDIR source=../support/checks.sh
. "$(dirname "$0")/../support/checks.sh"
remove_at_exit "$work"
# A tree with a flash and a status LED, one with a status LED only, an empty one.
leds=$work/leds
mkdir -p "$leds/white:flash" "$leds/red:status" "$work/status-only/red:status" "$work/empty"
echo 200 >"$leds/white:flash/max_brightness"
echo 0 >"$leds/white:flash/brightness"
flash=$leds/white:flash/brightness
# Without the SDK beside the library.
alone=$work/alone
mkdir "$alone"
cp "$libdir/libQuenloLED.so" "$ledctl" "$alone/"

# One case: name, LED root, arguments (shell words), exit code, the flash's
# brightness afterwards (- when not looked at), an extended regex the output
# (standard output and error) must hold, and the ledctl to run (default: the
# built one).
check() {
  local name=$1 root=$2 args=$3 want=$4 level=$5 pattern=$6 bin=${7:-$ledctl} got rc
  echo 0 >"$flash"
  eval "set -- $args"
  got=$(QUENLO_LEDS_ROOT=$root $emu "$bin" "$@" 2>&1)
  rc=$?
  if [ "$rc" -ne "$want" ]; then
    fail "$name: exit $rc, not $want; said: $got"
  elif ! [[ $got =~ $pattern ]]; then
    fail "$name: no /$pattern/ in: $got"
  elif [ "$level" != - ] && [ "$(cat "$flash")" != "$level" ]; then
    fail "$name: brightness $(cat "$flash"), not $level"
  else
    echo "ok: $name"
  fi
}
# Success says nothing.
check "on writes max_brightness" "$leds" "on" 0 200 "^$"
check "off writes 0" "$leds" "off" 0 0 "^$"
check "blink ends off" "$leds" "blink 2 --interval 10" 0 0 "^$"
check "no LED-class folder" "$work/none" "on" 4 - "no flash or torch LED under $work/none"
check "no flash or torch LED" "$work/status-only" "blink 1" 4 - "no flash or torch LED under $work/status-only"
check "nothing under the root" "$work/empty" "off" 4 - "no flash or torch LED under $work/empty"
# A copy of ledctl too: the build's one would find the SDK through its own rpath.
check "vendor SDK not found" "$leds" "--library $alone/libQuenloLED.so on" 2 0 "vendor SDK not found" \
  "$alone/$(basename "$ledctl")"
check "no such library" "$leds" "--library $work/none.so on" 3 0 "cannot load $work/none.so"
check "interval not a number" "$leds" "blink 1 --interval abc" 64 0 "not 'abc'.*usage: ledctl"
check "interval with a unit" "$leds" "--interval 10ms blink 1" 64 0 "not '10ms'.*usage: ledctl"
check "empty count" "$leds" "blink ''" 64 0 "not ''.*usage: ledctl"
check "negative count" "$leds" "blink -1" 64 0 "usage: ledctl"
check "count too large for a long" "$leds" "blink 99999999999999999999" 64 0 "usage: ledctl"
check "unknown command" "$leds" "bogus" 64 0 "usage: ledctl"
check "help lists the exit codes" "$leds" "--help" 0 - \
  "  2 +vendor SDK not found.*  3 .*  4 +no flash or torch LED.*  64 .*  128\+N"

# Ctrl-C or kill during a blink: the flash goes off, the exit is 128 + signal.
for sig in INT TERM; do
  echo 0 >"$flash"
  # A subshell without our EXIT trap (bash runs it there if the signal comes
  # before the exec). ledctl takes SIGINT although background jobs ignore it.
  (
    trap - EXIT
    QUENLO_LEDS_ROOT=$leds exec $emu "$ledctl" blink 1000 --interval 300
  ) &
  pid=$!
  for _ in $(seq 100); do
    [ "$(cat "$flash")" = 200 ] && break
    sleep 0.05
  done
  [ "$(cat "$flash")" = 200 ] || fail "SIG$sig: the blink never turned the flash on"
  kill -$sig $pid
  wait $pid
  rc=$?
  want=$((128 + $(kill -l $sig)))
  [ $rc -eq $want ] || fail "SIG$sig during a blink exited $rc, not $want"
  [ "$(cat "$flash")" = 0 ] || fail "SIG$sig during a blink left the flash at $(cat "$flash")"
  [ $rc -eq $want ] && [ "$(cat "$flash")" = 0 ] && echo "ok: SIG$sig during a blink turns the flash off"
done

[ $failures -eq 0 ] || { echo "ledctl: $failures failed"; exit 1; }
echo "ledctl: all checks passed"
