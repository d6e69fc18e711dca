#!/usr/bin/env bash
# The stress tests under memcheck, on the native build.
set -euo pipefail
. "$(dirname "$0")/lib.sh"
build_preset linux
tests/stress.sh build/linux
