#!/usr/bin/env bash
# The three fuzz targets at once, 20 s each: each takes one processor.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"
build_preset fuzz
work=$(mktemp -d)
pids=()
# The fuzzers first, so that none writes into the folder as it goes.
cleanup() {
  [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null || true
  wait || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
names=()
for target in "fuzz_buffer 8192" "fuzz_analyze 70000" "fuzz_wav_file 4096"; do
  set -- $target
  mkdir -p "$work/$1"
  seeds=()
  [ -d "tests/fuzz/seeds/$1" ] && seeds=("tests/fuzz/seeds/$1")
  "build/fuzz/bin/$1" "$work/$1" "${seeds[@]}" -max_total_time=20 -max_len="$2" -print_final_stats=1 \
    >"$work/$1.log" 2>&1 &
  pids+=($!)
  names+=("$1")
done
rc=0
for k in "${!pids[@]}"; do
  if ! wait "${pids[$k]}"; then
    tail -40 "$work/${names[$k]}.log"
    rc=1
  fi
  echo "${names[$k]}: $(grep -E '^stat::number_of_executed_units' "$work/${names[$k]}.log" | awk '{print $2}') inputs"
done
pids=()
exit $rc
