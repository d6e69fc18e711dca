#!/usr/bin/env bash
# One preset's build and its tests. Each skipped test is named at the end, and
# fails the leg unless tests/allowed_skips lists it for this preset.
# usage: preset.sh PRESET [CTEST_ARGUMENT...]
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"
preset=${1:?usage: preset.sh PRESET [CTEST_ARGUMENT...]}
shift
build_preset "$preset"
rc=0
ctest --preset "$preset" -j "$jobs" "$@" 2>&1 | tee "build/$preset/ctest.log" || rc=1
tests/check_skips.sh "$preset" "build/$preset/ctest.log" || rc=1
exit $rc
