#!/usr/bin/env bash
# The soft-float arithmetic against exactly rounded doubles on many random operand
# sets, in parallel with different seeds; a cross build's under its emulator.
# usage: soft_double_soak.sh BUILD [SETS] [JOBS]
set -euo pipefail
build=$1
sets=${2:-1000000000}
jobs=${3:-4}
bin="$build/bin/soft_double_test"
[ -x "$bin" ] || bin="$build/tests/soft_double_test"
emu=()
[ -s "$build/emulator.txt" ] && read -ra emu <"$build/emulator.txt"
per=$(((sets + jobs - 1) / jobs))
pids=()
for ((k = 0; k < jobs; k++)); do
  QUENLO_SOFT_DOUBLE_SETS=$per QUENLO_SOFT_DOUBLE_SEED=$((1000 + k)) \
    ${emu[@]+"${emu[@]}"} "$bin" --gtest_filter='SoftDouble.Random*' --gtest_brief=1 >"${TMPDIR:-/tmp}/soft_double_soak.$$.$k" 2>&1 &
  pids+=($!)
done
failures=0
for ((k = 0; k < jobs; k++)); do
  wait "${pids[$k]}" || { failures=$((failures + 1)); cat "${TMPDIR:-/tmp}/soft_double_soak.$$.$k"; }
  rm -f "${TMPDIR:-/tmp}/soft_double_soak.$$.$k"
done
echo "$((per * jobs)) operand sets in $jobs runs: $failures failed"
exit $((failures > 0))
