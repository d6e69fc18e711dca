# shellcheck shell=bash
# Sourced by shell tests: the count of what failed, and a way to add to it.
# step NAME COMMAND... runs the command, its output kept in $work/step.log and
#                      shown (the last 30 lines) only when it fails.
failures=0
step() {
  local name=$1
  shift
  if "$@" >"${work:?}/step.log" 2>&1; then
    echo "PASS: $name"
  else
    echo "FAIL: $name"
    sed 's/^/  | /' "$work/step.log" | tail -30
    failures=$((failures + 1))
  fi
}
