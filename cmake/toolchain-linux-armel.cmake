set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-linux-gnueabi-gcc)
set(CMAKE_CXX_COMPILER arm-linux-gnueabi-g++)
# Soft float, as on handhelds without an FPU.
set(CMAKE_C_FLAGS_INIT "-march=armv5te -mfloat-abi=soft")
set(CMAKE_CXX_FLAGS_INIT "-march=armv5te -mfloat-abi=soft")
set(CMAKE_LIBRARY_ARCHITECTURE arm-linux-gnueabi)
# Debian's ALSA and its libraries for the target, unpacked beside the cross
# runtime by scripts/arm_sysroot.sh (the build runs it when the folder is missing).
set(QUENLO_DEB_ARCH armel)
set(QUENLO_TARGET_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build/sysroot/armel)
get_filename_component(QUENLO_TARGET_SYSROOT ${QUENLO_TARGET_SYSROOT} ABSOLUTE)

set(CMAKE_FIND_ROOT_PATH /usr/arm-linux-gnueabi ${QUENLO_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${QUENLO_TARGET_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR} ${QUENLO_TARGET_SYSROOT}/usr/lib/arm-linux-gnueabi/pkgconfig:${QUENLO_TARGET_SYSROOT}/usr/share/pkgconfig)
# That folder is the whole target root under emulation, so one libc is found
# whether or not the machine has the target's own (multiarch) libc6.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-arm -L ${QUENLO_TARGET_SYSROOT})
