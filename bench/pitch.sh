#!/usr/bin/env bash
# The pitch against the generated set: makes the set where it is missing or
# stale (bench/pitch_set.sh), builds the evaluator and the library with the
# bench preset, and runs the evaluator with the arguments given.
#   bench/pitch.sh [--direct] [pitch_eval options]   (pitch_eval --help lists them)
set -euo pipefail
cd "$(dirname "$0")/.."
bench/pitch_set.sh >/dev/null
cmake --preset bench >/dev/null
cmake --build --preset bench --target pitch_eval QuenloHZDetect >/dev/null
exec build/bench/bin/pitch_eval "$@"
