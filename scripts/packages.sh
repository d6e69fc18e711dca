# Sourced by run.sh, test.sh and tests/windows/wine_test.sh: installs the Debian
# packages a step needs, or, without root, says which to install. A name may
# carry an architecture (wine32:i386); that architecture is added when missing.
# usage: need_packages pkg...

# Prints the names among the arguments that are not installed.
missing_packages() {
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
  done
}

# Prints the foreign architectures the names ask for that dpkg does not know yet.
missing_architectures() {
  local p arch native known
  native=$(dpkg --print-architecture)
  known=$(dpkg --print-foreign-architectures)
  for p in "$@"; do
    [[ $p == *:* ]] || continue
    arch=${p##*:}
    [ "$arch" = "$native" ] || [ "$arch" = all ] || grep -qx "$arch" <<<"$known" || echo "$arch"
  done | sort -u
}

need_packages() {
  local missing archs a
  mapfile -t missing < <(missing_packages "$@")
  [ ${#missing[@]} -eq 0 ] && return 0
  mapfile -t archs < <(missing_architectures "${missing[@]}")
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them with:" >&2
    for a in "${archs[@]}"; do echo "  sudo dpkg --add-architecture $a" >&2; done
    [ ${#archs[@]} -eq 0 ] || echo "  sudo apt-get update" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
  echo "Installing: ${missing[*]}"
  for a in "${archs[@]}"; do
    echo "Adding the $a architecture"
    dpkg --add-architecture "$a" || return 1
    unset QUENLO_APT_UPDATED # the package lists have no $a packages yet
  done
  if [ -z "${QUENLO_APT_UPDATED:-}" ]; then
    apt-get -o DPkg::Lock::Timeout=600 update -qq || return 1
    export QUENLO_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
    "${missing[@]}" >/dev/null || return 1
}

# What building and running the libraries and tools on Linux takes: sound files
# through libsndfile (MPEG audio through libmpg123) resampled by libsoxr, the
# tools' options (CLI11) and hzmonitor's plot (cairo); sox makes the tools'
# test files, and MPFR rounds the soft-float test's reference; the scripts run
# /usr/bin/python3, and test.sh finds what a run started with ps (procps).
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libasound2-dev libgtest-dev googletest libsndfile1-dev
  libmpg123-dev libsoxr-dev libcli11-dev libcairo2-dev sox libsox-fmt-base libmpfr-dev python3 procps)
# The Windows DLLs: cross compilers, resource and type-library tools, Wine, and
# what the real-capture tests run against (ALSA's pulse plugin, PulseAudio: under Wine, and the
# capture fault tests of the linux, asan and tsan legs); llvm-dlltool for the MSVC import
# libraries, and clang with lld-link for the MSVC-ABI consumer of the zip.
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64 g++-mingw-w64-i686 mingw-w64-tools wine wine64 python3-pefile
  pulseaudio libasound2-plugins llvm-14 clang-14 lld-14)
# The x86 DLLs under Wine: 32-bit Wine loads 32-bit ALSA plugins, so capture
# through PulseAudio needs the i386 ones too.
WINDOWS_X86_PACKAGES=(wine32:i386 libasound2-plugins:i386)
# The Windows ARM64 DLLs: Debian's LLVM, whose runtime for the target
# scripts/winarm64_runtime.sh builds from Debian's sources, and the arm64 Wine
# that scripts/wine_arm64.sh unpacks (its own ALSA plug-ins with it), run under
# qemu-user against the machine's PulseAudio.
WINDOWS_ARM64_PACKAGES=(clang-14 lld-14 llvm-14 mingw-w64-tools make xz-utils bzip2 qemu-user python3-pefile
  pulseaudio)
# The ARM legs: cross compilers, user-mode emulation, and the sound server their
# live capture tests run against (each target's own ALSA comes from
# scripts/arm_sysroot.sh when its preset is configured).
ARM_PACKAGES=(g++-arm-linux-gnueabihf g++-arm-linux-gnueabi g++-aarch64-linux-gnu qemu-user pulseaudio dpkg-dev)
# Packaging and the host examples: dpkg-shlibdeps, lintian, help2man for the
# manual pages, debootstrap for the clean-machine test, and Mono for the C# example.
PACKAGING_PACKAGES=(dpkg-dev lintian help2man debootstrap mono-mcs mono-runtime)
