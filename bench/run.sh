#!/usr/bin/env bash
# The analysis against KissFFT and FFTW: medians of interleaved runs pinned to one
# core, each as a ratio to KissFFT, and the instructions of one analysed
# notification under callgrind. Built with the bench preset (Release, -O3).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/packages.sh
need_packages cmake ninja-build g++ libbenchmark-dev libkissfft-dev libfftw3-dev valgrind pkg-config
cmake --preset bench >/dev/null
cmake --build --preset bench --target fft_bench notification_once >/dev/null
core=${BENCH_CORE:-$(($(nproc) - 1))}
json=$(mktemp)
trap 'rm -f "$json"' EXIT
taskset -c "$core" build/bench/bin/fft_bench --benchmark_repetitions="${BENCH_REPETITIONS:-15}" \
  --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true \
  --benchmark_format=json >"$json" 2>/dev/null
/usr/bin/python3 - "$json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
medians = {r["run_name"].replace("BM_", ""): r["real_time"] for r in runs if r.get("aggregate_name") == "median"}
kiss = medians["KissFFT"]
print(f"{'benchmark':<24}{'median us':>12}{'x KissFFT':>12}")
for name, t in medians.items():
    print(f"{name:<24}{t / 1000:>12.1f}{t / kiss:>12.2f}")
PY
count=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null --collect-atstart=no \
  build/bench/bin/notification_once 2>&1 | sed -n 's/.*Collected : //p')
echo "instructions in one analysed notification (callgrind): $count"
