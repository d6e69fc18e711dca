#!/usr/bin/env bash
# The native build's amd64 packages on a clean Debian 12 (made once, kept in build/chroot).
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"
build_preset linux
# The tools run inside the clean system, where test.sh's TMPDIR is not.
unset TMPDIR
tests/deb_chroot_test.sh build/linux
