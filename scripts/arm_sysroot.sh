#!/usr/bin/env bash
# Makes the folder an ARM build compiles against and runs in under qemu-user:
# Debian's own ALSA (and what its pulse plug-in needs) for that architecture,
# unpacked, beside the cross toolchain's C and C++ runtime.
#
# Unpacked rather than installed through multiarch: multiarch packages must
# match the machine's own libc6 version exactly, which armel's archive does not
# always do; and a cross loader that meets a multiarch libc6 mixes two glibc
# builds. Here the folder is the whole target root for `qemu-CPU -L FOLDER`, so
# one libc is found whatever the machine has installed.
#
# Needs no root: apt runs with its own state under the folder, over the
# machine's package sources.
# usage: arm_sysroot.sh ARCH [FOLDER]     ARCH: armhf, armel or arm64
set -euo pipefail
arch=${1:?usage: arm_sysroot.sh armhf|armel|arm64 [FOLDER]}
# Debian's own table names the triplet, as for the toolchain files.
triplet=$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_TYPE 2>/dev/null) ||
  { echo "arm_sysroot.sh: unknown architecture $arch (armhf, armel or arm64; dpkg-architecture names them)" >&2; exit 64; }
src=$(cd "$(dirname "$0")/.." && pwd)
. "$src/scripts/foreign_apt.sh"
root=${2:-$src/build/sysroot/$arch}
# What the folder is made from; a change here rebuilds it.
wanted=(libasound2-dev libasound2-plugins libpulse0 libsndfile1-dev libsoxr-dev libmpfr-dev)
# Arch-independent headers the tools build with.
headers=(libcli11-dev)
# The cross toolchain supplies these for the target, in its own build.
runtime='^(libc6|libc6-dev|libgcc-s1|libstdc\+\+6|gcc-12-base|libgomp1|libcrypt1|libelogind0)$'
# The plug-ins package pulls in codecs and JACK the pulse plug-in never loads.
no_recurse='^(libasound2-plugins)$'

stamp="$arch ${wanted[*]} ${headers[*]} v3"
if [ -f "$root/.complete" ] && [ "$(cat "$root/.complete")" = "$stamp" ]; then
  exit 0
fi
cross=/usr/$triplet/lib
if [ ! -e "$cross/libc.so.6" ]; then
  echo "arm_sysroot.sh: no C library for $triplet in $cross (apt-get install g++-$triplet)" >&2
  exit 1
fi
for tool in apt-get apt-cache dpkg-deb; do
  command -v $tool >/dev/null || { echo "arm_sysroot.sh: $tool is missing" >&2; exit 1; }
done

echo "Fetching Debian's ALSA for $arch into $root"
rm -rf "$root"
foreign_apt_update arm_sysroot.sh "$root" "$arch" || exit 1
# Depends only, recursively; the first alternative of each is what apt would pick.
closure() {
  apt-cache "${apt_opts[@]}" depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances --no-pre-depends "$@" | grep -v '^ ' | sed 's/:.*//' | sort -u
}
mapfile -t roots < <(printf '%s\n' "${wanted[@]}" | grep -Ev "$no_recurse")
mapfile -t pkgs < <({
  closure "${roots[@]}" | grep -Ev "$runtime" || true
  printf '%s\n' "${wanted[@]}" | grep -E "$no_recurse" || true
} | sort -u)
mapfile -t real < <(foreign_real "$arch" "${pkgs[@]}")
# The runtime packages only for their control files: what a .deb must depend on.
real+=(libc6:$arch libstdc++6:$arch libgcc-s1:$arch libatomic1:$arch "${headers[@]}")
if ! (cd "$state/debs" && apt-get -q "${apt_opts[@]}" download "${real[@]}" >>"$log" 2>&1); then
  tail -20 "$log" >&2
  echo "arm_sysroot.sh: could not download ${real[*]}" >&2
  exit 1
fi
mkdir -p "$state/control"
: >"$root/shlibs.txt"
for deb in "$state"/debs/*.deb; do
  name=$(dpkg-deb -f "$deb" Package)
  case $name in
    libc6 | libstdc++6 | libgcc-s1 | libatomic1) ;;
    *) dpkg-deb -x "$deb" "$root" ;;
  esac
  rm -rf "$state/control/$name" && dpkg-deb -e "$deb" "$state/control/$name"
  [ -f "$state/control/$name/shlibs" ] && grep -v '^#' "$state/control/$name/shlibs" >>"$root/shlibs.txt" || true
done
# The cross toolchain's runtime, where the target's loader and ld.so look for it.
mkdir -p "$root/lib/$triplet"
for f in "$cross"/*.so*; do
  ln -sfn "$f" "$root/lib/$triplet/$(basename "$f")"
done
for f in "$cross"/ld-linux*.so.*; do
  ln -sfn "$f" "$root/lib/$(basename "$f")"
done
echo "$stamp" >"$root/.complete"
echo "$arch: $(ls "$state"/debs/*.deb | wc -l) packages unpacked into $root"
