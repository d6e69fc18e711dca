# What a Windows user of the zip expects beside each DLL and program: binaries
# without DWARF (Windows debuggers cannot read it), and for each DLL an
# MSVC-style import library with the .def file it was made from.

# llvm-dlltool writes the short import objects MSVC's linker reads; for x86 they
# carry the leading underscore a 32-bit MSVC caller's cdecl symbols have.
find_program(QUENLO_DLLTOOL NAMES llvm-dlltool-14 llvm-dlltool)
if(NOT QUENLO_DLLTOOL)
  message(FATAL_ERROR "The MSVC import libraries are made by llvm-dlltool, which was not found (apt-get install llvm-14)")
endif()
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64)$")
  set(QUENLO_DLLTOOL_MACHINE i386:x86-64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86|i.86)$")
  set(QUENLO_DLLTOOL_MACHINE i386)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(QUENLO_DLLTOOL_MACHINE arm64)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^arm")
  set(QUENLO_DLLTOOL_MACHINE arm)
else()
  message(FATAL_ERROR "No import library machine for the processor ${CMAKE_SYSTEM_PROCESSOR}")
endif()
if(NOT CMAKE_OBJCOPY)
  message(FATAL_ERROR "The Windows binaries are stripped with objcopy, which the toolchain does not name")
endif()

# Strips the target's file once linked and keeps its DWARF in NAME.debug
# beside it, which gdb finds through the debug link; both are installed to bin.
function(quenlo_split_debug target)
  set(_file $<TARGET_FILE:${target}>)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug ${_file} ${_file}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${_file}.debug ${_file}
    VERBATIM)
  install(FILES ${_file}.debug DESTINATION ${CMAKE_INSTALL_BINDIR})
endfunction()

# The import library NAME.lib of a DLL target and the .def it is made from: the
# DLL's exports and ordinals, without the internal names some exports alias.
function(quenlo_msvc_import_library target def)
  get_filename_component(_def ${def} ABSOLUTE)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_def})
  file(READ ${_def} _text)
  string(REGEX REPLACE "=[A-Za-z0-9_]+" "" _text "${_text}")
  set(_out ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/${target})
  # Written through a copy, so the .lib is remade only when the text changes.
  file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/${target}.def.new "${_text}")
  configure_file(${CMAKE_CURRENT_BINARY_DIR}/${target}.def.new ${_out}.def COPYONLY)
  add_custom_command(OUTPUT ${_out}.lib
    COMMAND ${QUENLO_DLLTOOL} -m ${QUENLO_DLLTOOL_MACHINE} -d ${_out}.def -D $<TARGET_FILE_NAME:${target}> -l ${_out}.lib
    DEPENDS ${_out}.def VERBATIM)
  add_custom_target(${target}_msvc_lib ALL DEPENDS ${_out}.lib)
  install(FILES ${_out}.def ${_out}.lib DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()
