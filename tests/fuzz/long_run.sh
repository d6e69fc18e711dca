#!/usr/bin/env bash
# Every fuzz target for at least a million inputs, in parallel jobs sharing one
# corpus per target; prints the figures kept in tests/fuzz/README.md.
# usage: tests/fuzz/long_run.sh [INPUTS_PER_TARGET] [JOBS]
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
inputs=${1:-1000000}
jobs=${2:-4}
cmake --preset fuzz >/dev/null && cmake --build --preset fuzz -j "$jobs" >/dev/null
work=$(mktemp -d)
rc=0
for target in "fuzz_buffer 8192" "fuzz_analyze 70000" "fuzz_wav_file 4096"; do
  set -- $target
  mkdir -p "$work/$1/corpus"
  seeds=()
  [ -d "tests/fuzz/seeds/$1" ] && seeds=("$root/tests/fuzz/seeds/$1")
  start=$SECONDS
  # Each job runs its share; their logs (fuzz-N.log) and any crash-* land in the work folder.
  (cd "$work/$1" && "$root/build/fuzz/bin/$1" corpus "${seeds[@]}" -runs=$(((inputs + jobs - 1) / jobs)) \
    -jobs="$jobs" -workers="$jobs" -max_len="$2" -print_final_stats=1 >/dev/null 2>&1) || true
  total=$(cat "$work/$1"/fuzz-*.log | awk '/^stat::number_of_executed_units/ {s += $2} END {print s + 0}')
  if ls "$work/$1"/crash-* "$work/$1"/leak-* "$work/$1"/timeout-* >/dev/null 2>&1 ||
    grep -qE '^==[0-9]+==ERROR|deadly signal' "$work/$1"/fuzz-*.log || [ "$total" -lt "$inputs" ]; then
    echo "$1: FAILED after $total inputs; kept $work/$1"
    rc=1
    continue
  fi
  echo "$1: $total inputs in $((SECONDS - start)) s ($jobs jobs), corpus of $(ls "$work/$1/corpus" | wc -l)"
  rm -rf "${work:?}/$1"
done
[ $rc -eq 0 ] && rm -rf "$work"
exit $rc
