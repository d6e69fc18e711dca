#!/usr/bin/env bash
# Every Windows preset's zip, as cpack makes it in its build folder, holds what a
# MinGW or MSVC project and a user of the tools need, and nothing of the build's own.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
rc=0
for preset in $(cmake --list-presets | sed -n 's/^ *"\(windows-[^"]*\)".*/\1/p'); do
  mkdir "$out/$preset"
  if ! build_preset "$preset" >"$out/$preset.log" 2>&1; then
    tail -20 "$out/$preset.log"
    echo "$preset: the build failed"
    rc=1
    continue
  fi
  if ! (cd "build/$preset" && cpack -G ZIP -B "$out/$preset" >/dev/null); then
    echo "$preset: no zip from build/$preset"
    rc=1
    continue
  fi
  /usr/bin/python3 tests/legs/windows_zip.py "$preset" "$out/$preset"/*.zip || rc=1
done
exit $rc
