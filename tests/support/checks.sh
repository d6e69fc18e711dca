# shellcheck shell=bash
# Sourced by shell tests: the count of what failed, and the two ways to add to it.
# fail MESSAGE...      says FAIL: MESSAGE on standard error.
# step NAME COMMAND... runs the command, its output kept in $work/step.log and
#                      shown (the last 30 lines) only when it fails.
# remove_at_exit DIR   removes DIR when this shell exits.
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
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
# Only this shell removes it: a child that gets a signal before it has reset
# the trap runs it too (bash), and would take the folder from under the checks.
remove_at_exit() {
  trap 'read -r self _ </proc/self/stat; [ "$self" != $$ ] || rm -rf '"$(printf %q "$1")" EXIT
}
