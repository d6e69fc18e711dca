#!/usr/bin/env bash
# The stress tests under memcheck, on the native build.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"
build_preset linux
tests/stress.sh build/linux
