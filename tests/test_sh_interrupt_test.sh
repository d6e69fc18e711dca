#!/usr/bin/env bash
# Ctrl-C stops a ./test.sh run and everything it started, and leaves none of its
# temporary folders: while the early builds run beside the first leg's own (in a
# fresh copy of the sources, so that all take a while), and while the linux
# leg's tests run; and the fuzz leg alone stops its fuzzers and removes its
# folder. Each run has its own TMPDIR and a marker in its environment that every
# process it starts inherits; it gets SIGINT in its own process group, as a
# terminal sends it.
# usage: test_sh_interrupt_test.sh
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
run=
cleanup() {
  [ -z "$run" ] || kill -TERM -- "-$run" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
failures=0

# usage: marked MARKER: the live processes whose environment carries MARKER
marked() {
  grep -las -- "QUENLO_PROBE=$1" /proc/[0-9]*/environ | cut -d/ -f3 | while read -r pid; do
    ps -o stat= -p "$pid" | grep -qv '^Z' && echo "$pid"
  done || true
}

# usage: interrupted NAME TREE READY COMMAND...: runs COMMAND in TREE until the
# command READY succeeds there (within 10 minutes), then 3 s more, sends SIGINT
# and checks what is left
interrupted() {
  local name=$1 tree=$2 until=$3 marker=probe-$$-$RANDOM tmp=$work/tmp-$1 began=$SECONDS rc=0 left
  shift 3
  mkdir -p "$tmp"
  # A job started with & ignores SIGINT, and so would the run, trap and all.
  TMPDIR=$tmp QUENLO_PROBE=$marker setsid env --default-signal=INT -C "$tree" "$@" >"$work/$name.log" 2>&1 &
  run=$!
  until (cd "$tree" && TMPDIR=$tmp eval "$until"); do
    if ! kill -0 "$run" 2>/dev/null || [ $((SECONDS - began)) -gt 600 ]; then
      tail -20 "$work/$name.log"
      echo "FAIL: $name: never got to the point of the interrupt"
      failures=$((failures + 1))
      return
    fi
    sleep 0.5
  done
  sleep 3
  echo "$name: $(marked "$marker" | wc -l) processes at the interrupt"
  kill -INT -- "-$run"
  began=$SECONDS
  while kill -0 "$run" 2>/dev/null && [ $((SECONDS - began)) -lt 60 ]; do sleep 0.2; done
  wait "$run" || rc=$?
  run=
  sleep 1
  left=$(marked "$marker")
  if [ -n "$left" ]; then
    echo "FAIL: $name: left running:"
    ps -o pid=,args= -p "${left//$'\n'/,}" || true
    kill -KILL $left 2>/dev/null || true
    failures=$((failures + 1))
  fi
  left=$(find "$tmp" -mindepth 1 -maxdepth 1 -type d)
  if [ -n "$left" ]; then
    echo "FAIL: $name: left temporary folders: $left"
    failures=$((failures + 1))
  fi
  if [ $rc -eq 0 ]; then
    echo "FAIL: $name: $* exited 0 after SIGINT"
    failures=$((failures + 1))
  fi
  echo "$name: $* exited $rc, $((SECONDS - began)) s after SIGINT"
}

copy=$work/copy
mkdir "$copy"
tar -C "$src" --exclude=./build --exclude=./.git -cf - . | tar -C "$copy" -xf -
# SIGINT stops the early asan build's ninja, and the early job goes on to tsan.
interrupted early-builds "$copy" '[ -f build/asan/build.ninja ] && [ -f build/linux/build.ninja ]' ./test.sh linux asan tsan
interrupted linux-tests "$src" 'compgen -G "$TMPDIR/quenlo-test-run.*/quenlo-test-*" >/dev/null' ./test.sh linux
interrupted fuzzers "$src" 'compgen -G "$TMPDIR/tmp.*/fuzz_wav_file.log" >/dev/null' tests/legs/fuzz.sh
[ $failures -eq 0 ] && echo "PASS: an interrupted run leaves nothing behind"
exit $((failures > 0))
