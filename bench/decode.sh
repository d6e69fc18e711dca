#!/usr/bin/env bash
# What a 44.1 kHz stereo FLAC and MP3 cost the device thread per second of
# audio, next to the analysis: CPU time on this machine (bench preset, minimum
# of 5 runs), and instructions on aarch64, armhf and armel under qemu-user with
# the counting plugin (the difference of a 20 s and a 10 s file, over 10, so
# start-up cancels out).
#   bench/decode.sh [TARGET...]   targets: x86-64 aarch64 armhf armel (all by default)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/decode
mkdir -p "$out/files"
. scripts/packages.sh
. bench/targets.sh

bench_targets "$@"
need_packages "${BUILD_PACKAGES[@]}" libkissfft-dev libbenchmark-dev libfftw3-dev "${target_packages[@]}"

# The host build writes the files every target reads.
cmake --preset bench >/dev/null
cmake --build --preset bench --target decode_bench >/dev/null
host=$root/build/bench/bin/decode_bench
for s in 10 20 60; do
  [ -e "$out/files/tone-$s.mp3" ] || "$host" make "$out/files" "$s"
done

for t in "${targets[@]}"; do
  if [ "$t" = x86-64 ]; then
    echo "x86-64 ($(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), GCC, -O3):"
    taskset -c 0 "$host" time "$out/files/tone-60.flac" "$out/files/tone-60.mp3"
    continue
  fi
  plugin=$out/insn_plugin.so
  [ -e "$plugin" ] && [ "$plugin" -nt bench/insn_plugin.c ] ||
    gcc -O2 -shared -fPIC -Wall -Wextra -Werror -o "$plugin" bench/insn_plugin.c
  build=$root/build/decode-$t
  cmake -S . -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-linux-$t.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DQUENLO_BUILD_BENCH=ON -DQUENLO_BENCH_DECODE_ONLY=ON -DQUENLO_BUILD_TESTS=OFF \
    -DQUENLO_BUILD_TOOLS=OFF >/dev/null
  if ! grep -q 'QUENLO_WITH_SNDFILE:BOOL=ON' "$build/CMakeCache.txt"; then
    echo "$t: built without libsndfile (none in the target root): nothing to count"
    continue
  fi
  cmake --build "$build" --target decode_bench >/dev/null
  count() {
    "${qemu[$t]}" -L "$root/build/sysroot/${debarch[$t]}" -plugin "$plugin" "$build/bin/decode_bench" "$@" 2>&1 \
      >/dev/null | awk '/^insns:/ {print $2}'
  }
  per_second() {  # what, then the arguments for 20 s and for 10 s
    local what=$1 a b
    a=$(count "$2" "$3")
    b=$(count "$2" "$4")
    printf '| %s | %s |\n' "$what" "$(((a - b) / 10))"
  }
  echo "$t (qemu-user, instructions per second of audio, GCC, -O3):"
  echo "| what | instructions |"
  echo "|---|---:|"
  per_second "the analysis (4 notifications, 2 analysed)" analyse 20 10
  for ext in flac mp3; do
    per_second "tone.$ext: decoding and mixing to one channel" decode "$out/files/tone-20.$ext" "$out/files/tone-10.$ext"
    per_second "tone.$ext: the file source (that, resampling, 16 bits)" play "$out/files/tone-20.$ext" \
      "$out/files/tone-10.$ext"
  done
done
