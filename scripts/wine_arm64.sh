#!/usr/bin/env bash
# Makes a folder from which Debian's arm64 Wine runs Windows ARM64 programs
# under qemu-aarch64: the packages of wine64:arm64 and what they depend on,
# unpacked (nothing installed, no foreign architecture added), and bin/wine,
# bin/wineboot and bin/wineserver that start it.
#
# Without binfmt_misc, an aarch64 file cannot be executed directly, and Wine
# executes its own loader again and starts wineserver itself: both become host
# scripts that run the real files under `qemu-aarch64 -L FOLDER`. `-0` keeps
# argv[0] on the loader's script, the name Wine executes again.
#
# apt runs with its own state under the folder, over the machine's package
# sources. A stamp skips the work afterwards.
# usage: wine_arm64.sh [FOLDER]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
. "$src/scripts/foreign_apt.sh"
root=${1:-$src/build/sysroot/wine-arm64}
arch=arm64
# Wine, and the ALSA plug-in that takes its capture to PulseAudio.
wanted=(wine64 libwine libasound2-plugins libpulse0)
# The plug-ins package pulls in codecs and JACK the pulse plug-in never loads.
no_recurse='^(libasound2-plugins)$'
stamp="$arch ${wanted[*]} v2"
if [ -f "$root/.complete" ] && [ "$(cat "$root/.complete")" = "$stamp" ]; then
  exit 0
fi
for tool in apt-get apt-cache dpkg-deb qemu-aarch64; do
  command -v $tool >/dev/null || { echo "wine_arm64.sh: $tool is missing (apt-get install qemu-user)" >&2; exit 1; }
done

began=$SECONDS
echo "Fetching Debian's arm64 Wine into $root"
rm -rf "$root"
foreign_apt_update wine_arm64.sh "$root" "$arch" || exit 1
# Depends only, recursively; the first alternative of each is what apt would pick.
mapfile -t roots < <(printf '%s\n' "${wanted[@]}" | grep -Ev "$no_recurse")
mapfile -t pkgs < <({
  apt-cache "${apt_opts[@]}" depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "${roots[@]}" | grep -v '^ ' | sed 's/:.*//'
  printf '%s\n' "${wanted[@]}" | grep -E "$no_recurse"
} | sort -u)
mapfile -t real < <(foreign_real "$arch" "${pkgs[@]}")
if ! (cd "$state/debs" && apt-get -q "${apt_opts[@]}" download "${real[@]}" >>"$log" 2>&1); then
  tail -20 "$log" >&2
  echo "wine_arm64.sh: could not download ${real[*]}" >&2
  exit 1
fi
for deb in "$state"/debs/*.deb; do dpkg-deb -x "$deb" "$root"; done
[ -x "$root/usr/lib/wine/wine64" ] && [ -x "$root/usr/lib/wine/wineserver64" ] ||
  { echo "wine_arm64.sh: no usr/lib/wine/wine64 and wineserver64 among the unpacked packages" >&2; exit 1; }

mv "$root/usr/lib/wine/wine64" "$root/usr/lib/wine/wine64.real"
cat >"$root/usr/lib/wine/wine64" <<EOF
#!/bin/sh
exec qemu-aarch64 -L "$root" -0 "$root/usr/lib/wine/wine64" "$root/usr/lib/wine/wine64.real" "\$@"
EOF
# Wine starts usr/lib/wine/wineserver, Debian's script, which qemu finds in the
# folder and the host runs: make it run the server under the emulator too.
cat >"$root/usr/lib/wine/wineserver" <<EOF
#!/bin/sh
exec qemu-aarch64 -L "$root" "$root/usr/lib/wine/wineserver64" -p0 "\$@"
EOF
mkdir -p "$root/bin"
ln -sfn ../usr/lib/wine/wineserver "$root/bin/wineserver"
cat >"$root/bin/wine" <<EOF
#!/bin/sh
export WINELOADER="$root/usr/lib/wine/wine64"
exec "$root/usr/lib/wine/wine64" "\$@"
EOF
cat >"$root/bin/wineboot" <<EOF
#!/bin/sh
exec "$root/bin/wine" wineboot "\$@"
EOF
chmod +x "$root/usr/lib/wine/wine64" "$root/usr/lib/wine/wineserver" "$root/bin/wine" "$root/bin/wineboot"
echo "$stamp" >"$root/.complete"
echo "$arch Wine: $(ls "$state"/debs/*.deb | wc -l) packages, $(du -sh --exclude=.apt "$root" | cut -f1), unpacked into $root in $((SECONDS - began)) s"
