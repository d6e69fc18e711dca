# Sourced by run.sh and test.sh: installs the Debian packages a step needs, or,
# without root, says which to install.
# usage: need_packages pkg...
need_packages() {
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    echo "Missing packages. Install them with:" >&2
    echo "  sudo apt-get install -y ${missing[*]}" >&2
    return 1
  fi
  echo "Installing: ${missing[*]}"
  if [ -z "${QUENLO_APT_UPDATED:-}" ]; then
    apt-get update -qq || return 1
    export QUENLO_APT_UPDATED=1
  fi
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null || return 1
}

# What building and running the libraries and tools on Linux takes.
BUILD_PACKAGES=(cmake ninja-build g++ pkg-config libasound2-dev libgtest-dev googletest)
# The Windows DLLs: cross compilers, resource and type-library tools, Wine, and
# what the real-capture tests run against (ALSA's pulse plugin, PulseAudio: under Wine, and the
# capture fault tests of the linux, asan and tsan legs).
WINDOWS_PACKAGES=(g++-mingw-w64-x86-64 g++-mingw-w64-i686 mingw-w64-tools wine wine64 python3-pefile
  pulseaudio libasound2-plugins)
# The ARM legs: cross compilers and user-mode emulation.
ARM_PACKAGES=(g++-arm-linux-gnueabihf g++-arm-linux-gnueabi g++-aarch64-linux-gnu qemu-user)
# Packaging and the host examples: dpkg-shlibdeps, and Mono for the C# example.
PACKAGING_PACKAGES=(dpkg-dev mono-mcs mono-runtime)
