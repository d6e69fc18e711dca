# Windows on ARM64 with Debian's clang-14 and lld-14, over a mingw-w64 runtime
# that scripts/winarm64_runtime.sh builds once into build/ from Debian's sources.
set(CMAKE_SYSTEM_NAME Windows)
# Lower case: the package is named windows-arm64.
set(CMAKE_SYSTEM_PROCESSOR arm64)
get_filename_component(_quenlo_source ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
set(QUENLO_WINARM64_RUNTIME ${_quenlo_source}/build/toolchain/aarch64-w64-mingw32)
# Returns at once when the runtime is there; try_compile reads this file again.
execute_process(COMMAND ${_quenlo_source}/scripts/winarm64_runtime.sh ${QUENLO_WINARM64_RUNTIME}
  RESULT_VARIABLE _quenlo_runtime_rc)
if(_quenlo_runtime_rc)
  message(FATAL_ERROR "The aarch64-w64-mingw32 runtime could not be built into ${QUENLO_WINARM64_RUNTIME}: "
    "scripts/winarm64_runtime.sh says why")
endif()
set(CMAKE_C_COMPILER ${QUENLO_WINARM64_RUNTIME}/bin/aarch64-w64-mingw32-clang)
set(CMAKE_CXX_COMPILER ${QUENLO_WINARM64_RUNTIME}/bin/aarch64-w64-mingw32-clang++)
set(CMAKE_RC_COMPILER llvm-windres-14)
# Its preprocessor is clang without the runtime: name the headers.
set(CMAKE_RC_FLAGS_INIT "--target=aarch64-w64-mingw32 -I ${QUENLO_WINARM64_RUNTIME}/include")
set(CMAKE_AR llvm-ar-14 CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib-14 CACHE FILEPATH "")
set(CMAKE_OBJCOPY llvm-objcopy-14 CACHE FILEPATH "")
# A type library describes the same 64-bit interface on x64 and ARM64.
set(QUENLO_WIDL x86_64-w64-mingw32-widl)
# Wine's arm64 UCRT cannot take a va_list from PE code: mingw-w64 formats inside the PE.
set(CMAKE_C_FLAGS_INIT -D__USE_MINGW_ANSI_STDIO=1)
set(CMAKE_CXX_FLAGS_INIT -D__USE_MINGW_ANSI_STDIO=1)
set(CMAKE_FIND_ROOT_PATH ${QUENLO_WINARM64_RUNTIME})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
