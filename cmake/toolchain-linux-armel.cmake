# Soft float, as on handhelds without an FPU.
set(QUENLO_DEB_ARCH armel)
set(CMAKE_C_FLAGS_INIT "-march=armv5te -mfloat-abi=soft")
set(CMAKE_CXX_FLAGS_INIT "-march=armv5te -mfloat-abi=soft")
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-linux-arm.cmake)
