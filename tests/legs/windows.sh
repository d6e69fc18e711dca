#!/usr/bin/env bash
# One Windows preset's DLLs, tools and zip under its Wine.
# usage: windows.sh windows-x64|windows-x86|windows-arm64
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"
preset=${1:?usage: windows.sh windows-x64|windows-x86|windows-arm64}
build_preset "$preset"
tests/windows/wine_test.sh "build/$preset"
