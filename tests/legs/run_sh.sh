#!/usr/bin/env bash
# run.sh as a user runs it: a file asked for that cannot be played says why and
# is not replaced by the demo.
set -euo pipefail
# shellcheck source-path=SCRIPTDIR source=lib.sh
. "$(dirname "$0")/lib.sh"
rc=0
out=$(./run.sh "$src/build/no-such-song.flac" --seconds 1 2>&1) || rc=$?
echo "$out"
[ $rc -eq 2 ] && grep -q "no-such-song.flac: No such file or directory" <<<"$out" && ! grep -q "demo" <<<"$out"
