#!/usr/bin/env bash
# Makes what Debian's clang-14 and lld-14 lack to build Windows ARM64 programs:
# the mingw-w64 headers and C runtime for aarch64-w64-mingw32 (over the UCRT),
# compiler-rt's builtins, and a static libunwind, libc++abi and libc++, all
# compiled from Debian's own source packages (mingw-w64, llvm-toolchain-14).
#
# The folder then holds bin/aarch64-w64-mingw32-clang and -clang++, which
# compile and link against it. A stamp skips the work afterwards.
#
# apt runs with its own state and a deb-src list under the folder, made from the
# machine's deb entries: nothing outside the folder changes.
# usage: winarm64_runtime.sh [FOLDER]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
root=${1:-$src/build/toolchain/aarch64-w64-mingw32}
triple=aarch64-w64-mingw32
log=
# The end of the build's log, if any, then the reason.
fail() {
  trap - EXIT
  if [ -n "$log" ] && [ -s "$log" ]; then
    tail -30 "$log" >&2
    echo "(the whole log: $log)" >&2
  fi
  echo "winarm64_runtime.sh: $*" >&2
  exit 1
}

tools=(clang-14 ld.lld-14 llvm-ar-14 llvm-ranlib-14 llvm-dlltool-14 llvm-objdump-14 cmake ninja make tar xz bzip2 apt-get)
missing=()
for t in "${tools[@]}"; do command -v "$t" >/dev/null || missing+=("$t"); done
[ ${#missing[@]} -eq 0 ] || fail "missing ${missing[*]} (apt-get install clang-14 lld-14 llvm-14 cmake ninja-build make xz-utils bzip2)"
clang_version=$(clang-14 -dumpversion)
stamp="$triple clang $clang_version mingw-w64 llvm-toolchain-14 v2"
if [ -f "$root/.complete" ] && [ "$(cat "$root/.complete")" = "$stamp" ]; then
  exit 0
fi

began=$SECONDS
echo "Building the $triple runtime from Debian's sources into $root"
rm -rf "$root"
state=$root/.apt
work=$root/.work
log=$root/build.log
mkdir -p "$state/lists/partial" "$state/cache/archives/partial" "$state/sources" "$work/src"
: >"$state/status"
: >"$log"
trap 'fail "stopped unexpectedly"' EXIT

# Sources for the archives the machine installs from.
for list in /etc/apt/sources.list.d/*.sources; do
  [ -e "$list" ] && sed 's/^Types: deb$/Types: deb-src/' "$list" >"$state/sources/$(basename "$list")"
done
if [ -f /etc/apt/sources.list ]; then
  sed -n 's/^deb /deb-src /p' /etc/apt/sources.list >"$state/sources/sources.list"
fi
apt_opts=(-o "Dir::State=$state" -o "Dir::State::Lists=$state/lists" -o "Dir::State::status=$state/status"
  -o "Dir::Cache=$state/cache" -o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$state/sources"
  -o "Debug::NoLocking=1" -o "APT::Get::List-Cleanup=0")
apt-get -q "${apt_opts[@]}" update >>"$log" 2>&1 || fail "could not read the source package lists"
(cd "$work/src" && apt-get -q "${apt_opts[@]}" source --download-only mingw-w64 llvm-toolchain-14 >>"$log" 2>&1) ||
  fail "could not download the source packages mingw-w64 and llvm-toolchain-14"

# Only the runtime parts of LLVM's source.
llvm_tar=$(ls "$work"/src/llvm-toolchain-14_*.orig.tar.xz)
llvm_top=$(basename "$llvm_tar" .orig.tar.xz)
tar -xJf "$llvm_tar" -C "$work/src" "$llvm_top"/{compiler-rt,libunwind,libcxx,libcxxabi,llvm/cmake,runtimes,cmake}
llvm=$work/src/$llvm_top
tar -xjf "$(ls "$work"/src/mingw-w64_*.orig.tar.bz2)" -C "$work/src"
mingw=$(ls -d "$work"/src/mingw-w64-v*/)

# The compiler drivers: clang's own headers, the builtins and the runtime below
# come from this folder.
sysroot=$root
resource=$root/lib/clang/$clang_version
mkdir -p "$root/bin" "$resource/lib/windows"
ln -sfn "$(clang-14 -print-resource-dir)/include" "$resource/include"
# Link options only where a link happens: clang warns of unused ones otherwise.
for driver in clang clang++; do
  cat >"$root/bin/$triple-$driver" <<EOF
#!/bin/sh
link="-rtlib=compiler-rt --unwindlib=libunwind -fuse-ld=lld"
for a; do case \$a in -c | -S | -E | -M | -MM) link= ;; esac; done
exec clang-14 $([ $driver = clang++ ] && echo "--driver-mode=g++ -stdlib=libc++") --target=$triple \\
  --sysroot="$sysroot" -resource-dir="$resource" \$link "\$@"
EOF
  chmod +x "$root/bin/$triple-$driver"
done
# The linker found by -fuse-ld=lld, and the tools the C runtime's build names.
for tool in ld.lld llvm-ar llvm-ranlib llvm-dlltool; do ln -sfn "$(command -v $tool-14)" "$root/bin/$tool"; done
ln -sfn "$(command -v llvm-ar-14)" "$root/bin/$triple-ar"
ln -sfn "$(command -v llvm-ranlib-14)" "$root/bin/$triple-ranlib"
ln -sfn "$(command -v llvm-dlltool-14)" "$root/bin/$triple-dlltool"
export PATH=$root/bin:$PATH
cc=$root/bin/$triple-clang
cxx=$root/bin/$triple-clang++
jobs=$(nproc)
# This Wine's UCRT cannot take a va_list from PE code: format inside the PE.
flags="-D__USE_MINGW_ANSI_STDIO=1"

step() {
  local what=$1 t=$SECONDS
  shift
  echo "== $what" >>"$log"
  "$@" >>"$log" 2>&1 || fail "$what failed"
  echo "  $what: $((SECONDS - t)) s"
}

headers() {
  mkdir -p "$work/headers" && cd "$work/headers" &&
    "$mingw/mingw-w64-headers/configure" --host=$triple --prefix="$sysroot" --with-default-msvcrt=ucrt &&
    make install
}
crt() {
  mkdir -p "$work/crt" && cd "$work/crt" &&
    "$mingw/mingw-w64-crt/configure" --host=$triple --prefix="$sysroot" --with-sysroot="$sysroot" \
      --enable-libarm64 --disable-lib32 --disable-lib64 --disable-libarm32 --with-default-msvcrt=ucrt \
      CC="$cc" CFLAGS="-O2 -g0" AR=llvm-ar RANLIB=llvm-ranlib DLLTOOL=llvm-dlltool &&
    make -j"$jobs" && make install
}
common_cmake=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR=aarch64
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_AR="$(command -v llvm-ar-14)"
  -DCMAKE_RANLIB="$(command -v llvm-ranlib-14)" -DCMAKE_C_COMPILER_WORKS=ON -DCMAKE_CXX_COMPILER_WORKS=ON
  -DCMAKE_FIND_ROOT_PATH="$sysroot" -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_PACKAGE=ONLY
  "-DCMAKE_C_FLAGS_INIT=$flags" "-DCMAKE_CXX_FLAGS_INIT=$flags")
builtins() {
  cmake -S "$llvm/compiler-rt/lib/builtins" -B "$work/builtins" "${common_cmake[@]}" \
    -DCMAKE_C_COMPILER_TARGET=$triple -DCOMPILER_RT_DEFAULT_TARGET_ONLY=ON -DCOMPILER_RT_USE_BUILTINS_LIBRARY=ON \
    -DLLVM_CONFIG_PATH="" -DCMAKE_INSTALL_PREFIX="$resource" &&
    cmake --build "$work/builtins" -j"$jobs" && cmake --install "$work/builtins" &&
    [ -f "$resource/lib/windows/libclang_rt.builtins-aarch64.a" ]
}
cxxlibs() {
  cmake -S "$llvm/runtimes" -B "$work/runtimes" "${common_cmake[@]}" -DCMAKE_CXX_COMPILER_TARGET=$triple \
    -DCMAKE_INSTALL_PREFIX="$sysroot" -DLLVM_ENABLE_RUNTIMES="libunwind;libcxxabi;libcxx" \
    -DLIBUNWIND_USE_COMPILER_RT=ON -DLIBUNWIND_ENABLE_SHARED=OFF -DLIBUNWIND_ENABLE_STATIC=ON \
    -DLIBCXXABI_USE_COMPILER_RT=ON -DLIBCXXABI_USE_LLVM_UNWINDER=ON -DLIBCXXABI_ENABLE_SHARED=OFF \
    -DLIBCXXABI_LIBDIR_SUFFIX="" -DLIBCXX_USE_COMPILER_RT=ON -DLIBCXX_ENABLE_SHARED=OFF -DLIBCXX_ENABLE_STATIC=ON \
    -DLIBCXX_ENABLE_STATIC_ABI_LIBRARY=ON -DLIBCXX_CXX_ABI=libcxxabi -DLIBCXX_LIBDIR_SUFFIX="" \
    -DLLVM_INCLUDE_TESTS=OFF -DLIBCXX_INCLUDE_TESTS=OFF -DLIBCXX_INCLUDE_BENCHMARKS=OFF -DLIBCXX_ENABLE_ABI_LINKER_SCRIPT=OFF &&
    cmake --build "$work/runtimes" -j"$jobs" && cmake --install "$work/runtimes"
}
# What the drivers then make: a C++ DLL with exceptions and threads, linked
# statically, that imports nothing but the system's DLLs.
smoke() {
  mkdir -p "$work/smoke" && cd "$work/smoke" &&
    printf '%s\n' '#include <mutex>' '#include <stdexcept>' '#include <string>' '#include <thread>' \
      'extern "C" int Probe(int n) { std::mutex m; int r = 0;' \
      '  std::thread t([&] { std::lock_guard<std::mutex> l(m); try { if (n) throw std::runtime_error(std::to_string(n)); }' \
      '    catch (const std::exception& e) { r = int(std::string(e.what()).size()); } }); t.join(); return r; }' >probe.cpp &&
    "$cxx" $flags -O2 -shared -static -o probe.dll probe.cpp &&
    llvm-objdump-14 -p probe.dll | grep 'DLL Name:' | tee imports.txt &&
    ! grep -Eiv 'DLL Name: (kernel32|api-ms-win-crt-[a-z0-9-]+|ucrtbase)\.dll' imports.txt
}

step "mingw-w64 headers" headers
step "mingw-w64 C runtime" crt
step "compiler-rt builtins" builtins
step "libunwind, libc++abi, libc++" cxxlibs
step "a C++ DLL linked against it" smoke
trap - EXIT
cd "$root"
rm -rf "$work"
echo "$stamp" >"$root/.complete"
echo "$triple runtime built in $((SECONDS - began)) s: $(du -sh --exclude=.apt "$root" | cut -f1) in $root"
