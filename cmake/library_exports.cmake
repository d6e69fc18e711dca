# What makes TARGET one of the two products: exactly the exports of DEF
# (Windows, by ordinal) or of exports.map beside it (ELF), the product version
# (libX.so.1.0.0.1, soname libX.so.1), and its place in the CMake package.
function(quenlo_library_exports target def export_name)
  if(WIN32)
    target_sources(${target} PRIVATE ${def})
    set_target_properties(${target} PROPERTIES PREFIX "")
    quenlo_split_debug(${target})
    quenlo_msvc_import_library(${target} ${def})
  else()
    set(_map ${CMAKE_CURRENT_SOURCE_DIR}/exports.map)
    target_link_options(${target} PRIVATE -Wl,--version-script=${_map} ${QUENLO_LINK_DEFS})
    set_target_properties(${target} PROPERTIES LINK_DEPENDS ${_map}
      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
  endif()
  set_target_properties(${target} PROPERTIES EXPORT_NAME ${export_name})
  install(TARGETS ${target} EXPORT QuenloTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
endfunction()
