# Debian's clang for an MSVC-ABI Windows target (QUENLO_MSVC_TARGET, e.g.
# x86_64-pc-windows-msvc), linking with lld-link. There is no MSVC runtime or
# SDK here: programs are freestanding, and nothing is linked by default.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_C_COMPILER_TARGET ${QUENLO_MSVC_TARGET})
set(CMAKE_LINKER lld-link-14)
set(CMAKE_C_FLAGS_INIT "-ffreestanding -fno-stack-protector -fno-builtin")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-Xlinker /nodefaultlib")
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "No SDK import libraries here")
# The compiler check links a program with main and the C runtime, which is not here.
set(CMAKE_C_COMPILER_WORKS ON)
