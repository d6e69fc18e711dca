#!/usr/bin/env bash
# Real-time recordings through the file-backed source: the CPU the library uses
# over 20 seconds, and (with --soak) ten minutes without a lost buffer.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench --target recording_bench QuenloHZDetect >/dev/null
lib=build/bench/lib/libQuenloHZDetect.so
build/bench/bin/recording_bench "$lib" 20
if [ "${1:-}" = "--soak" ]; then
  build/bench/bin/recording_bench "$lib" 600
fi
