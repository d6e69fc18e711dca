# shellcheck shell=bash
# Sourced by the bench scripts that count instructions on ARM under qemu-user,
# after scripts/packages.sh. The targets are x86-64 (this machine) and those
# with a cmake/toolchain-linux-TARGET.cmake; an ARM one's Debian architecture is
# its toolchain file's, its GNU triplet is Debian's (dpkg-architecture, as the
# toolchain files ask), and qemu-user is named by the triplet's CPU.
# usage: bench_targets [TARGET...]   (all four by default; sets targets, and
#   debarch, triple and qemu by target, and target_packages: what the ARM ones
#   need installed; an unknown target ends the script with 2)
# shellcheck disable=SC2034  # what it sets is for the script that sources it
bench_targets() {
  targets=("$@")
  [ ${#targets[@]} -gt 0 ] || targets=(x86-64 aarch64 armhf armel)
  declare -gA debarch=() triple=() qemu=()
  target_packages=()
  local t toolchain
  for t in "${targets[@]}"; do
    [ "$t" = x86-64 ] && continue
    toolchain=cmake/toolchain-linux-$t.cmake
    [ -f "$toolchain" ] && debarch[$t]=$(sed -n 's/^set(QUENLO_DEB_ARCH \([a-z0-9]*\))$/\1/p' "$toolchain")
    [ -n "${debarch[$t]:-}" ] || { echo "unknown target: $t" >&2 && exit 2; }
  done
  [ ${#debarch[@]} -eq 0 ] || need_packages dpkg-dev || exit 1
  for t in "${!debarch[@]}"; do
    triple[$t]=$(dpkg-architecture -a "${debarch[$t]}" -qDEB_HOST_GNU_TYPE 2>/dev/null) ||
      { echo "no GNU triplet for ${debarch[$t]}" >&2 && exit 2; }
    qemu[$t]=qemu-${triple[$t]%%-*}
    target_packages+=(qemu-user "g++-${triple[$t]}")
  done
}
