#!/usr/bin/env bash
# 32-bit ARM with hard or soft float, or aarch64: the tests but the stress label
# under qemu, live capture included, then the target's Debian packages.
# usage: arm.sh linux-armhf|linux-armel|linux-aarch64
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"
preset=${1:?usage: arm.sh linux-armhf|linux-armel|linux-aarch64}
tests/legs/preset.sh "$preset" -LE stress
tests/package_test.sh "build/$preset"
