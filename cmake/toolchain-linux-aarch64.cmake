# 64-bit ARM.
set(QUENLO_DEB_ARCH arm64)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-arm.cmake)
