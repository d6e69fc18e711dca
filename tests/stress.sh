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
"${vg[@]}" "$build/bin/stress_test" --gtest_filter="Stress.Thousand*:Stress.Restarts*:Stress.Unload*:Stress.FourHost*"
"${vg[@]}" --trace-children=yes "$build/bin/led_test" --gtest_filter='LedDeathTest.*NotLibraries*:LedDeathTest.*Lacking*:LedDeathTest.Missing*:LedDeathTest.*Throws*:LedDeathTest.Unloadable*'
echo "stress under memcheck: passed in $((SECONDS - start)) s"
