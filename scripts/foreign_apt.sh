# Sourced by arm_sysroot.sh and wine_arm64.sh: apt for another architecture with
# its own state under a folder, over the machine's package sources; nothing is
# installed and nothing in /etc changes.

# foreign_apt_update WHO ROOT ARCH: a fresh state in ROOT/.apt with the lists
# read; sets state, log and apt_opts for the apt calls that follow.
foreign_apt_update() {
  local who=$1 arch=$3
  state=$2/.apt
  mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/debs"
  : >"$state/status"
  apt_opts=(-o "APT::Architecture=$arch" -o "APT::Architectures=$arch" -o "Dir::State=$state"
    -o "Dir::State::Lists=$state/lists" -o "Dir::State::status=$state/status" -o "Dir::Cache=$state/cache"
    -o "Debug::NoLocking=1" -o "APT::Get::List-Cleanup=0" -o "Acquire::IndexTargets::deb-src::Sources::DefaultEnabled=false")
  log=$state/log
  if ! apt-get -q "${apt_opts[@]}" update >"$log" 2>&1; then
    tail -20 "$log" >&2
    echo "$who: could not read the $arch package lists" >&2
    return 1
  fi
}

# foreign_real ARCH PKG...: PKG:ARCH for each name with a version of its own
# (virtual names drop out); one look-up for all, as each apt-cache start reads
# the whole cache (about 1 s).
foreign_real() {
  local arch=$1
  shift
  apt-cache "${apt_opts[@]}" show --no-all-versions "${@/%/:$arch}" 2>/dev/null |
    sed -n "s/^Package: \(.*\)/\1:$arch/p" | sort -u
}
