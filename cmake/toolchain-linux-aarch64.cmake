set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
# Debian's ALSA and its libraries for the target, unpacked beside the cross
# runtime by scripts/arm_sysroot.sh (the build runs it when the folder is missing).
set(QUENLO_DEB_ARCH arm64)
set(QUENLO_TARGET_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build/sysroot/arm64)
get_filename_component(QUENLO_TARGET_SYSROOT ${QUENLO_TARGET_SYSROOT} ABSOLUTE)

set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu ${QUENLO_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${QUENLO_TARGET_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR} ${QUENLO_TARGET_SYSROOT}/usr/lib/aarch64-linux-gnu/pkgconfig:${QUENLO_TARGET_SYSROOT}/usr/share/pkgconfig)
# That folder is the whole target root under emulation, so one libc is found
# whether or not the machine has the target's own (multiarch) libc6.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${QUENLO_TARGET_SYSROOT})
