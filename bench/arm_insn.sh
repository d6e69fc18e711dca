#!/usr/bin/env bash
# Instructions of one analysed notification against KissFFT doing the same work
# (16384 complex points from 4096 real samples, then the strongest bin), on
# aarch64, armhf and armel under qemu-user with a counting plugin, and on x86-64
# under callgrind; then the D1 misses of the portable and x86 paths on x86-64
# under cachegrind. Each figure is the difference of two runs (five analyses
# against one) over four, so start-up cancels out.
#   bench/arm_insn.sh [--profile] [TARGET...]   targets: x86-64 aarch64 armhf armel (all by default)
# --profile adds, per ARM target, the functions where one notification's
# instructions go (the library's code linked into a driver so qemu can name it).
# Bench-only configures (Release, -O3) live in build/insn/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$root/build/insn
mkdir -p "$out"
. scripts/packages.sh
. bench/targets.sh

profile=0
if [ "${1:-}" = --profile ]; then
  profile=1
  shift
fi
bench_targets "$@"
jobs=${BENCH_JOBS:-4}

need_packages cmake ninja-build gcc g++ pkg-config valgrind libkissfft-dev libbenchmark-dev libfftw3-dev dpkg-dev \
  "${target_packages[@]}"

# The tree picks its transform either with a cache variable or, before that
# existed, with a define that forces the portable path.
if cat CMakeLists.txt hzdetect/CMakeLists.txt hzdetect/fft/CMakeLists.txt cmake/*.cmake 2>/dev/null | grep -q QUENLO_FFT_KERNEL; then
  kernel_var=1
  portable_args=(-DCMAKE_CXX_FLAGS= -DQUENLO_FFT_KERNEL=portable)
  default_args=(-UQUENLO_FFT_KERNEL)
else
  kernel_var=0
  portable_args=(-DCMAKE_CXX_FLAGS=-DQUENLO_PORTABLE_FFT)
  default_args=()
fi

# The counting plugin runs inside qemu: built for the host.
plugin=$out/insn_plugin.so
if [ ! -e "$plugin" ] || [ bench/insn_plugin.c -nt "$plugin" ]; then
  gcc -O2 -shared -fPIC -Wall -Wextra -Werror -o "$plugin" bench/insn_plugin.c
fi

# KissFFT's source, from Debian's source package (a deb-src entry for the same
# archive is added where there is none).
kissfft_source() {
  local dir=$out/kissfft-source
  if [ -e "$dir/kiss_fft.c" ]; then
    echo "$dir"
    return
  fi
  if ! apt-get source --print-uris kissfft >/dev/null 2>&1; then
    local list=/etc/apt/sources.list.d/debian.sources
    [ -e "$list" ] || { echo "no $list to take a deb-src entry from" >&2 && return 1; }
    sed 's/^Types: deb$/Types: deb-src/' "$list" >/etc/apt/sources.list.d/deb-src.sources
    apt-get -o DPkg::Lock::Timeout=600 update -qq >&2
  fi
  local work
  work=$(mktemp -d "$out/kissfft-source.XXXX")
  (cd "$work" && apt-get source -qq kissfft >&2)
  mv "$work"/kissfft-*/ "$dir"
  rm -rf "$work"
  echo "$dir"
}

# Debian's own KissFFT for an ARM target, unpacked into the build.
kissfft_for() {
  local arch=${debarch[$1]} dir=$out/kissfft-$1
  if [ -e "$dir/usr/lib/${triple[$1]}/libkissfft-float.so" ]; then
    echo "$dir"
    return
  fi
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    dpkg --add-architecture "$arch" >&2
    apt-get -o DPkg::Lock::Timeout=600 update -qq >&2
  elif ! apt-cache show "libkissfft-float131:$arch" >/dev/null 2>&1; then
    apt-get -o DPkg::Lock::Timeout=600 update -qq >&2
  fi
  mkdir -p "$out/debs-$1" "$dir"
  (cd "$out/debs-$1" && apt-get -o DPkg::Lock::Timeout=600 download -qq \
    "libkissfft-dev:$arch" "libkissfft-float131:$arch" >&2)
  local deb
  for deb in "$out/debs-$1"/*.deb; do dpkg -x "$deb" "$dir"; done
  echo "$dir"
}

# build NAME CMAKE-ARGS...: configures build/insn/NAME and builds the two drivers.
build() {
  local name=$1
  shift
  # The analysis alone: the sound-file libraries, which the runs below could not
  # load from the cross toolchain's root, stay out.
  cmake -S "$root" -B "$out/$name" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUENLO_BUILD_BENCH=ON \
    -DQUENLO_BUILD_TESTS=OFF -DQUENLO_BUILD_TOOLS=OFF -DQUENLO_WITH_SNDFILE=OFF \
    -DQUENLO_KISSFFT_SOURCE="$kiss_source" "$@" \
    >"$out/$name.configure.log" 2>&1 ||
    { cat "$out/$name.configure.log" >&2 && return 1; }
  local extra=()
  [ $profile = 0 ] || [[ $name == x86-64* ]] || extra=(insn_profile)
  cmake --build "$out/$name" -j "$jobs" --target insn_host kiss_insn kiss_insn_source "${extra[@]}" >"$out/$name.build.log" 2>&1 ||
    { tail -40 "$out/$name.build.log" >&2 && return 1; }
}

kernel_of() {  # what the build analyses with: as configure said, else as asked
  local k
  k=$(sed -n 's/^-- Transform kernels*: \([A-Za-z0-9_]*\).*/\1/p' "$out/$1.configure.log" | tail -1)
  [ -n "$k" ] || [ $kernel_var = 0 ] || k=$(sed -n 's/^QUENLO_FFT_KERNEL:[A-Z]*=//p' "$out/$1/CMakeCache.txt")
  if [ -n "$k" ]; then
    echo "$k"
  elif grep -qs 'QUENLO_PORTABLE_FFT' "$out/$1/CMakeCache.txt" || [ "$1" != x86-64 ]; then
    echo portable
  else
    echo x86
  fi
}

# Guest instructions of the threads other than the main one (the host's polling).
qemu_threads() {
  local t=$1
  shift
  "${qemu[$t]}" -L "/usr/${triple[$t]}" -plugin "$plugin" "$@" 2>&1 >/dev/null |
    awk '/^insns vcpu [0-9]+:/ { if ($3 != "0:") n += $4 } /^insn_host:/ { print > "/dev/stderr"; exit 1 }
         END { print n + 0 }'
}
qemu_total() {
  local t=$1
  shift
  "${qemu[$t]}" -L "/usr/${triple[$t]}" -plugin "$plugin" "$@" 2>&1 >/dev/null | sed -n 's/^insns: //p'
}
# The same under callgrind: one output file per thread, the first being the main one.
callgrind_threads() {
  local d
  d=$(mktemp -d)
  valgrind --tool=callgrind --separate-threads=yes --callgrind-out-file="$d/cg.%p" "$@" >/dev/null 2>"$d/log" ||
    { cat "$d/log" >&2 && rm -rf "$d" && return 1; }
  local n=0 f
  for f in "$d"/cg.*-*; do
    case $f in *-01) continue ;; esac
    n=$((n + $(sed -n 's/^summary: \([0-9]*\).*/\1/p' "$f")))
  done
  rm -rf "$d"
  echo $n
}
callgrind_total() {
  valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*Collected : \([0-9]*\).*/\1/p'
}
d1_misses() {
  valgrind --tool=cachegrind --D1=32768,32,32 --cachegrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
    sed -n 's/.*D1  misses: *\([0-9,]*\).*/\1/p' | tr -d ,
}

# Per function, the difference of 5 notifications and 1 over four, largest first.
qemu_profile() {
  local t=$1 bin=$2 five one
  five=$("${qemu[$t]}" -L "/usr/${triple[$t]}" -plugin "$plugin,symbols=on" "$bin" 5 2>&1 >/dev/null)
  one=$("${qemu[$t]}" -L "/usr/${triple[$t]}" -plugin "$plugin,symbols=on" "$bin" 1 2>&1 >/dev/null)
  awk -v t="$t" '
    /^sym / { name = substr($0, 5); sub(/: [0-9]+$/, "", name); n = $NF; if (FILENAME == "-") a[name] += n; else b[name] += n }
    END {
      for (k in a) { d = (a[k] - b[k]) / 4; if (d > 0) { diff[k] = d; total += d } }
      printf "\nWhere one notification goes on %s (%.2f M, static link, so no PLT; ? is code without a symbol):\n", t, total / 1e6
      m = 0
      while (m < 12) {
        best = ""; for (k in diff) if (best == "" || diff[k] > diff[best]) best = k
        if (best == "" || diff[best] < total / 1000) break
        printf "  %12d  %5.1f %%  %s\n", diff[best], 100 * diff[best] / total, best; delete diff[best]; ++m
      }
    }' - <(printf '%s\n' "$one") <<<"$five" | c++filt
}

per4() {  # five runs against one
  [[ $1 =~ ^[0-9]+$ && $2 =~ ^[0-9]+$ ]] || { echo "a count failed: '$1' '$2'" >&2 && return 1; }
  echo $((($1 - $2) / 4))
}
mega() { awk -v n="$1" 'BEGIN { printf "%.2f M", n / 1e6 }'; }
row() {  # target kernel notification kiss-debian kiss-source: the ratio to the faster KissFFT
  local best=$4
  [ "$5" -lt "$best" ] && best=$5
  printf '| %-8s | %-9s | %12s | %12s | %12s | %6s |\n' "$1" "$2" "$(mega "$3")" "$(mega "$4")" "$(mega "$5")" \
    "$(awk -v a="$3" -v b="$best" 'BEGIN { printf "%.2fx", a / b }')"
}

kiss_source=$(kissfft_source)
rows=()
profiles=()
declare -A d1
for t in "${targets[@]}"; do
  if [ "$t" = x86-64 ]; then
    build x86-64 "${default_args[@]}"
    build x86-64-portable "${portable_args[@]}"
    for b in x86-64 x86-64-portable; do
      lib=$out/$b/lib/libQuenloHZDetect.so
      note=$(per4 "$(callgrind_threads "$out/$b/bin/insn_host" "$lib" 9)" \
        "$(callgrind_threads "$out/$b/bin/insn_host" "$lib" 1)")
      if [ "$b" = x86-64 ]; then
        kiss=$(per4 "$(callgrind_total "$out/$b/bin/kiss_insn" 5)" "$(callgrind_total "$out/$b/bin/kiss_insn" 1)")
        kiss_src=$(per4 "$(callgrind_total "$out/$b/bin/kiss_insn_source" 5)" \
          "$(callgrind_total "$out/$b/bin/kiss_insn_source" 1)")
      fi
      rows+=("$(row "x86-64" "$(kernel_of "$b")" "$note" "$kiss" "$kiss_src")")
      d1[$b]=$(per4 "$(d1_misses "$out/$b/bin/insn_host" "$lib" 9)" "$(d1_misses "$out/$b/bin/insn_host" "$lib" 1)")
    done
  else
    build "$t" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-linux-$t.cmake" -DQUENLO_WITH_ALSA=OFF \
      -DQUENLO_KISSFFT_ROOT="$(kissfft_for "$t")" "${default_args[@]}"
    lib=$out/$t/lib/libQuenloHZDetect.so
    note=$(per4 "$(qemu_threads "$t" "$out/$t/bin/insn_host" "$lib" 9)" \
      "$(qemu_threads "$t" "$out/$t/bin/insn_host" "$lib" 1)")
    kiss=$(per4 "$(qemu_total "$t" "$out/$t/bin/kiss_insn" 5)" "$(qemu_total "$t" "$out/$t/bin/kiss_insn" 1)")
    kiss_src=$(per4 "$(qemu_total "$t" "$out/$t/bin/kiss_insn_source" 5)" \
      "$(qemu_total "$t" "$out/$t/bin/kiss_insn_source" 1)")
    rows+=("$(row "$t" "$(kernel_of "$t")" "$note" "$kiss" "$kiss_src")")
    [ $profile = 0 ] || profiles+=("$(qemu_profile "$t" "$out/$t/bin/insn_profile")")
  fi
done

echo "Instructions of one analysed notification against KissFFT, Debian's build and its source built -O3"
echo "-ffp-contract=off; the ratio is to the faster (Release, -O3; qemu-user $(qemu-arm --version |
  sed -n 's/.*version \([0-9.]*\).*/\1/p;q') plugin on ARM, callgrind on x86-64), tree $(git describe --always --dirty):"
echo
printf '| %-8s | %-9s | %12s | %12s | %12s | %6s |\n' target kernel notification "Kiss Debian" "Kiss source" ratio
echo "|----------|-----------|-------------:|-------------:|-------------:|-------:|"
printf '%s\n' "${rows[@]}"
if [ -n "${d1[x86-64]:-}" ]; then
  echo
  echo "D1 misses of one analysed notification, x86-64, cachegrind --D1=32768,32,32:"
  echo "  portable path: ${d1[x86-64-portable]}"
  echo "  x86 path:      ${d1[x86-64]}"
  awk -v p="${d1[x86-64-portable]}" -v x="${d1[x86-64]}" 'BEGIN { printf "  portable / x86: %.2fx\n", p / x }'
fi
[ ${#profiles[@]} = 0 ] || printf '%s\n' "${profiles[@]}"
