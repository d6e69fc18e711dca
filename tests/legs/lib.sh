# shellcheck shell=bash
# Sourced by test.sh and the leg scripts beside this file: the source folder,
# which becomes the working folder, the processors, and building one preset.
src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
cd "$src" || exit 1
jobs=$(nproc)
# usage: build_preset PRESET: configures and builds build/PRESET
build_preset() {
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"
}
