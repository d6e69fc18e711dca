#!/usr/bin/env bash
# The same audio gives the same text and spectra on every target; the Windows
# builds' digests are computed under their Wine.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"
builds=(linux linux-armhf linux-armel linux-aarch64 windows-arm64 windows-x64 windows-x86)
for preset in "${builds[@]}"; do build_preset "$preset"; done
tests/cross_target_check.sh "${builds[@]/#/build/}"
