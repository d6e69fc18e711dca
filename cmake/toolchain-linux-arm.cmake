# The cross build for one of Debian's ARM architectures, QUENLO_DEB_ARCH, set by
# the file that includes this one. Debian's own table names its GNU triplet.
execute_process(COMMAND dpkg-architecture -a ${QUENLO_DEB_ARCH} -qDEB_HOST_GNU_TYPE
  OUTPUT_VARIABLE QUENLO_TRIPLET OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET RESULT_VARIABLE _triplet_rc)
if(_triplet_rc OR NOT QUENLO_TRIPLET)
  message(FATAL_ERROR "No GNU triplet for ${QUENLO_DEB_ARCH}: dpkg-architecture (dpkg-dev) is needed")
endif()
string(REGEX REPLACE "-.*" "" _cpu ${QUENLO_TRIPLET})  # arm or aarch64

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${_cpu})
set(CMAKE_C_COMPILER ${QUENLO_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUENLO_TRIPLET}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${QUENLO_TRIPLET})
# Debian's ALSA and its libraries for the target, unpacked beside the cross
# runtime by scripts/arm_sysroot.sh (the build runs it when the folder is missing).
set(QUENLO_TARGET_SYSROOT ${CMAKE_CURRENT_LIST_DIR}/../build/sysroot/${QUENLO_DEB_ARCH})
get_filename_component(QUENLO_TARGET_SYSROOT ${QUENLO_TARGET_SYSROOT} ABSOLUTE)

set(CMAKE_FIND_ROOT_PATH /usr/${QUENLO_TRIPLET} ${QUENLO_TARGET_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(ENV{PKG_CONFIG_SYSROOT_DIR} ${QUENLO_TARGET_SYSROOT})
set(ENV{PKG_CONFIG_LIBDIR} ${QUENLO_TARGET_SYSROOT}/usr/lib/${QUENLO_TRIPLET}/pkgconfig:${QUENLO_TARGET_SYSROOT}/usr/share/pkgconfig)
# That folder is the whole target root under emulation, so one libc is found
# whether or not the machine has the target's own (multiarch) libc6.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${_cpu} -L ${QUENLO_TARGET_SYSROOT})
