# 32-bit ARM, hard float.
set(QUENLO_DEB_ARCH armhf)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-arm.cmake)
