#!/usr/bin/env bash
# The native build's prefix install, consumers, examples and Debian packages.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"
build_preset linux
tests/package_test.sh build/linux
