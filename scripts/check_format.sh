#!/usr/bin/env bash
# Checks the tracked C and C++ files against the repository's .clang-format;
# names each file that is not clean. Fix one with: clang-format-14 -i FILE
set -uo pipefail
cd "$(dirname "$0")/.."
format=$(command -v clang-format-14 || command -v clang-format) || {
  echo "check_format: clang-format-14 is not installed" >&2
  exit 1
}
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files '*.c' '*.cc' '*.cpp' '*.h' '*.hpp')
else
  mapfile -t files < <(find . -path ./build -prune -o -type f \( -name '*.c' -o -name '*.cpp' -o -name '*.h' \) -print)
fi
unclean=0
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  if ! "$format" --dry-run -Werror "$f" >/dev/null 2>&1; then
    echo "not formatted: $f"
    unclean=$((unclean + 1))
  fi
done
echo "check_format: $unclean of ${#files[@]} files not formatted"
[ "$unclean" -eq 0 ]
