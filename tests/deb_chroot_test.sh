#!/usr/bin/env bash
# The amd64 Debian packages on a clean machine: a minimal Debian 12 (debootstrap
# --variant=minbase, kept in build/ once made) where apt installs them from their
# files, so their Depends are all it has. There: the tools, both consumers
# against libquenlo-dev, removal and purge, and the upgrade from the single
# quenlo package of 1.0.0.1. Needs root (debootstrap, chroot, mount).
# usage: deb_chroot_test.sh BUILD_DIR, or deb_chroot_test.sh --base to make
# the minimal Debian 12 and stop
set -uo pipefail
base_only=
if [ "$1" = --base ]; then base_only=1; else build=$(cd "$1" && pwd); fi
src=$(cd "$(dirname "$0")/.." && pwd)
if [ "$(id -u)" -ne 0 ]; then
  echo "FAIL: the clean-machine test needs root (debootstrap, chroot)"
  exit 1
fi
cache=$src/build/chroot
base=$cache/bookworm-minbase.tar
work=$(mktemp -d)
root=$work/root
mounted=()
cleanup() {
  local m
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
# shellcheck source-path=SCRIPTDIR source=support/checks.sh
. "$src/tests/support/checks.sh"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 "$@"; }
apt_root() { in_root apt-get -o DPkg::Lock::Timeout=600 -q -y --no-install-recommends "$@"; }

# The archive this machine's apt uses.
mirror=$(grep -hoE '^(URIs:|deb) +https?://[^ ]+' /etc/apt/sources.list /etc/apt/sources.list.d/*.list \
  /etc/apt/sources.list.d/*.sources 2>/dev/null | grep -v security | head -1 | awk '{print $2}')
mirror=${mirror:-http://deb.debian.org/debian}

# The base system once, with what building a consumer takes, as a tar so every
# run starts from the same files.
make_base() {
  local fresh=$work/fresh
  debootstrap --variant=minbase bookworm "$fresh" "$mirror" || return 1
  cp /etc/resolv.conf "$fresh/etc/resolv.conf"
  chroot "$fresh" apt-get -q -y --no-install-recommends install gcc libc6-dev pkg-config cmake make || return 1
  chroot "$fresh" apt-get clean
  mkdir -p "$cache" && tar -C "$fresh" -cf "$base.part" . && mv "$base.part" "$base"
}
if [ ! -f "$base" ]; then
  step "a minimal Debian 12 (debootstrap --variant=minbase, $mirror)" make_base
  [ -f "$base" ] || exit 1
fi
[ -z "$base_only" ] || exit 0
mkdir -p "$root" && tar -C "$root" -xf "$base" || exit 1
cp /etc/resolv.conf "$root/etc/resolv.conf"
# Downloaded packages outlive the run.
mkdir -p "$cache/archives/partial"
mount -t proc proc "$root/proc" && mounted+=("$root/proc")
mount --bind /dev "$root/dev" && mounted+=("$root/dev")
mount --bind /dev/pts "$root/dev/pts" && mounted+=("$root/dev/pts")
mount --bind "$cache/archives" "$root/var/cache/apt/archives" && mounted+=("$root/var/cache/apt/archives")

# The packages, and today's single package of 1.0.0.1 for the upgrade: what that
# package held is what a plain install of this build puts under /usr.
mkdir -p "$root/debs/new" "$root/debs/old" "$root/src"
(cd "$build" && cpack -G DEB -B "$work/cpack" >/dev/null) || { echo "FAIL: cpack -G DEB"; exit 1; }
cp "$work"/cpack/*.deb "$root/debs/new/"
old_package() {
  local stage=$work/old
  DESTDIR=$stage cmake --install "$build" --prefix /usr >/dev/null || return 1
  mkdir -p "$stage/DEBIAN"
  local depends
  depends=$(dpkg-deb -f "$work"/cpack/quenlo_*.deb Depends | sed -E 's/libquenlo[a-z0-9]+ \([^)]*\), //g')
  cat >"$stage/DEBIAN/control" <<EOF
Package: quenlo
Version: 1.0.0.1
Architecture: amd64
Maintainer: Quenlo developers <quenlo@localhost>
Depends: $depends
Section: libs
Priority: optional
Description: Frequency detector and flash LED libraries
EOF
  printf '#!/bin/sh\nset -e\nif [ "$1" = "configure" ]; then\n\tldconfig\nfi\n' >"$stage/DEBIAN/postinst"
  printf '#!/bin/sh\nset -e\nif [ "$1" = "remove" ]; then\n\tldconfig\nfi\n' >"$stage/DEBIAN/postrm"
  chmod 755 "$stage/DEBIAN/postinst" "$stage/DEBIAN/postrm"
  dpkg-deb --root-owner-group --build "$stage" "$root/debs/old/quenlo_1.0.0.1_amd64.deb"
}
step "the single quenlo package of 1.0.0.1 (made from this build's plain install)" old_package
cp -r "$src/tests/consumer" "$root/src/consumer"
cat >"$root/src/start.c" <<'EOF'
/* With no capture device, the detector says it could not start, and hears no pitch. */
#include <quenlo_hzdetect.h>
#include <stdio.h>
int main(void) {
  int32_t status = HZCheckStart();
  int32_t pitch = HZReturnPitch();
  printf("HZCheckStart: %d, HZReturnPitch: %d\n", status, pitch);
  HZCheckStop();
  return status == QUENLO_HZ_NO_DEVICE && pitch == 0 ? 0 : 1;
}
EOF
mkdir -p "$root/leds/white:flash"
echo 255 >"$root/leds/white:flash/max_brightness"
echo 0 >"$root/leds/white:flash/brightness"

step "apt-get update in the clean system" apt_root update
installs() { (cd "$root/debs/new" && ls ./*.deb | sed 's#^\./#/debs/new/#') | xargs chroot "$root" \
  /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
  apt-get -o DPkg::Lock::Timeout=600 -q -y --no-install-recommends install; }
step "apt-get install ./*.deb (the Depends alone bring what they need)" installs

# What a user of the packages does, each time they are installed.
checks() {
  local when=$1
  step "$when: hzmonitor --demo" sh -c "chroot '$root' hzmonitor --demo --seconds 2 | tee /dev/stderr | grep -q '196 Hz'"
  no_led() {
    local out rc
    out=$(in_root ledctl on 2>&1)
    rc=$?
    echo "$out (exit $rc)"
    [ $rc -eq 4 ] && grep -qi "no flash or torch LED" <<<"$out"
  }
  step "$when: ledctl on with no LED says so" no_led
  led_on() {
    in_root QUENLO_LEDS_ROOT=/leds ledctl on && [ "$(cat "$root/leds/white:flash/brightness")" = 255 ] &&
      in_root QUENLO_LEDS_ROOT=/leds ledctl off && [ "$(cat "$root/leds/white:flash/brightness")" = 0 ]
  }
  step "$when: ledctl on and off against an LED-class folder" led_on
  step "$when: man hzmonitor and man ledctl are there" test -s "$root/usr/share/man/man1/hzmonitor.1.gz" \
    -a -s "$root/usr/share/man/man1/ledctl.1.gz"
  in_cache() { in_root ldconfig -p | grep -E "libQuenlo(HZDetect|LED)\.so\.1 .*x86_64-linux-gnu" | tee /dev/stderr | wc -l | grep -qx 2; }
  step "$when: ldconfig's cache has both libraries (the trigger ran)" in_cache
  pkgconfig_consumer() {
    in_root sh -c 'cd /src && cc -o start start.c $(pkg-config --cflags --libs quenlo-hzdetect) && ./start' &&
      in_root sh -c 'cd /src && cc -o consumer-pc consumer/consumer.c $(pkg-config --cflags --libs quenlo-hzdetect quenlo-led) && ./consumer-pc'
  }
  step "$when: a C program built with pkg-config (HZCheckStart gives 1 with no device, HZReturnPitch 0)" pkgconfig_consumer
  # Where dpkg-shlibdeps looks when a package is built against the library.
  step "$when: dpkg keeps the symbols file, with the version that brought HZReturnPitch" grep -qx \
    " HZReturnPitch@Base $(awk '$1 == "HZReturnPitch@Base" { print $2 }' "$src/cmake/package/libquenlohzdetect1.symbols")" \
    "$root/var/lib/dpkg/info/libquenlohzdetect1:amd64.symbols"
  cmake_consumer() {
    in_root sh -c 'rm -rf /src/b && cmake -S /src/consumer -B /src/b >/dev/null && cmake --build /src/b && /src/b/consumer'
  }
  step "$when: a CMake consumer (find_package(Quenlo))" cmake_consumer
}
checks "installed"

removal() {
  apt_root remove libquenlohzdetect1 libquenloled1 libquenlo-dev quenlo || return 1
  ! in_root sh -c 'command -v hzmonitor' && ! in_root sh -c 'ldconfig -p | grep libQuenlo' &&
    ! ls "$root"/usr/lib/x86_64-linux-gnu/libQuenlo* "$root"/usr/lib/x86_64-linux-gnu/quenlo 2>/dev/null
}
step "apt-get remove: the files and ldconfig's entries go" removal
purge() {
  installs || return 1
  apt_root purge libquenlohzdetect1 libquenloled1 libquenlo-dev quenlo || return 1
  ! in_root dpkg -l | grep -E '^.. +(libquenlo|quenlo)' && ! ls -d "$root"/usr/share/doc/*quenlo* 2>/dev/null
}
step "apt-get purge after a new install: nothing of the packages is left" purge

upgrade() {
  apt_root install /debs/old/quenlo_1.0.0.1_amd64.deb || return 1
  in_root hzmonitor --demo --seconds 1 | grep "Hz" || return 1
  installs || return 1
  in_root dpkg -l | grep quenlo
  in_root dpkg-query -W -f='${Package} ${Version}\n' quenlo |
    grep -qxF "quenlo $(dpkg-deb -f "$root"/debs/new/quenlo_*.deb Version)" || return 1
  in_root dpkg -S /usr/include/quenlo_hzdetect.h | grep "^libquenlo-dev:" || return 1
  if ls "$root"/usr/lib/libQuenlo* "$root/usr/lib/SamsungMobilesdk_2.dll" 2>/dev/null; then
    echo "the old package's libraries are still there"
    return 1
  fi
}
step "upgrade from the single quenlo 1.0.0.1 package" upgrade
checks "upgraded"
step "apt-get purge after the upgrade" purge

echo "clean-machine package tests: $failures failed"
exit $((failures > 0))
