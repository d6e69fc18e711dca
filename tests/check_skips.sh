#!/usr/bin/env bash
# Names every test a ctest run skipped, with why it may, and fails when one is
# not listed for this preset in tests/allowed_skips: ctest counts a skip as a pass.
# usage: check_skips.sh PRESET CTEST_OUTPUT
set -euo pipefail
preset=$1
log=$2
list=$(dirname "$0")/allowed_skips

# usage: allowed TEST: prints why TEST may skip in this preset, if it may
allowed() {
  local presets name why p
  while read -r presets name why; do
    [[ -z $presets || $presets == \#* || $name != "$1" ]] && continue
    for p in ${presets//,/ }; do
      # shellcheck disable=SC2053 # the list holds globs
      if [[ $preset == $p ]]; then
        echo "$why"
        return 0
      fi
    done
  done <"$list"
  return 1
}

rc=0
skipped=0
while read -r name; do
  skipped=$((skipped + 1))
  if why=$(allowed "$name"); then
    echo "skipped: $name ($why)"
  else
    echo "skipped, and no external limit allows it: $name"
    rc=1
  fi
done < <(sed -n 's/^[[:space:]]*[0-9]* - \(.*\) (Skipped)$/\1/p' "$log")
[ $skipped -gt 0 ] || echo "no test skipped"
exit $rc
