#!/usr/bin/env bash
# The stress tests under valgrind's memcheck: no memory error and nothing
# definitely lost, over a thousand recordings, a racing reader, restarts and
# unloads mid-recording, hosts racing each other; then the LED library against
# broken SDKs.
# usage: stress.sh BUILD_DIR
set -euo pipefail
build=$1
vg=(valgrind -q --leak-check=full --errors-for-leak-kinds=definite --error-exitcode=9
  --suppressions="$(dirname "$0")/valgrind.supp")
start=$SECONDS
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# usage: checked COMMAND...: fails if it fails or skips a test, which would
# otherwise pass here having checked nothing
checked() {
  "$@" 2>&1 | tee "$log"
  [ "${PIPESTATUS[0]}" -eq 0 ] || return 1
  if grep -q '^\[  SKIPPED \]' "$log"; then
    echo "stress under memcheck: a test skipped" >&2
    return 1
  fi
}
checked "${vg[@]}" "$build/bin/stress_test" --gtest_filter="Stress.Thousand*:Stress.Restarts*:Stress.Unload*:Stress.FourHost*"
checked "${vg[@]}" --trace-children=yes "$build/bin/led_test" --gtest_filter='LedDeathTest.*NotLibraries*:LedDeathTest.*Lacking*:LedDeathTest.Missing*:LedDeathTest.*Throws*'
# The dynamic linker reads its path at start-up: this case needs the good SDK's folder on it.
LD_LIBRARY_PATH="$build/sdk/double" checked "${vg[@]}" --trace-children=yes "$build/bin/led_test" \
  --gtest_filter='LedDeathTest.Unloadable*'
echo "stress under memcheck: passed in $((SECONDS - start)) s"
