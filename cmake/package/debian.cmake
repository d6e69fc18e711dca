# The Debian packages, split as Debian splits a library: a runtime package per
# library named after its soname, libquenlo-dev, the tools in quenlo, and the
# debug information of each in a -dbgsym package. Their files are install
# components of their own, left out of a plain `cmake --install`, so a prefix
# keeps its lib/ layout while the packages use the multiarch folder.
set(_triplet ${CMAKE_LIBRARY_ARCHITECTURE})
if(NOT _triplet)
  message(STATUS "No multiarch triplet for this target: cpack -G DEB makes no packages")
  return()
endif()
if(QUENLO_DEB_ARCH)
  set(_arch ${QUENLO_DEB_ARCH})
else()
  execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE _arch OUTPUT_STRIP_TRAILING_WHITESPACE)
endif()
set(_libdir lib/${_triplet})
set(_out ${CMAKE_BINARY_DIR}/debian)
set(_here ${CMAKE_CURRENT_SOURCE_DIR})

# Version, maintainer and date come from the changelog's newest entry.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_here}/changelog.Debian ${_here}/copyright.in
  ${PROJECT_SOURCE_DIR}/LICENSE)
file(STRINGS ${_here}/changelog.Debian _head LIMIT_COUNT 1)
file(STRINGS ${_here}/changelog.Debian _trailer REGEX "^ -- " LIMIT_COUNT 1)
if(NOT _head MATCHES "^quenlo \\(([^)]+)-([^)-]+)\\) ")
  message(FATAL_ERROR "changelog.Debian: no version in its first line")
endif()
set(_upstream ${CMAKE_MATCH_1})
set(_revision ${CMAKE_MATCH_2})
# The product version, or a snapshot after it (1.0.0.1+git20270104) while the
# product, its DLLs' version resource and the library's file name keep theirs.
string(REGEX REPLACE "\\+.*$" "" _product "${_upstream}")
if(NOT _product STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "changelog.Debian's newest entry is for ${_upstream}, the project is ${PROJECT_VERSION}: "
    "add an entry for it")
endif()
string(REGEX MATCH "^ -- (.+>)  (.+)$" _ "${_trailer}")
set(_maintainer ${CMAKE_MATCH_1})
execute_process(COMMAND date -d "${CMAKE_MATCH_2}" +%s OUTPUT_VARIABLE _epoch OUTPUT_STRIP_TRAILING_WHITESPACE)
set(_version ${_upstream}-${_revision})
# Every file in the -dev package is the same on every architecture or in the
# multiarch folder: gzip without a name or time.
file(MAKE_DIRECTORY ${_out})
execute_process(COMMAND gzip -9nc ${_here}/changelog.Debian OUTPUT_FILE ${_out}/changelog.Debian.gz)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _license)
string(REGEX REPLACE "^MIT License\n\n" "" _license "${_license}")
string(REGEX REPLACE "\n+$" "" _license "${_license}")
string(REGEX REPLACE "\n\n" "\n.\n" _license "${_license}")
string(REGEX REPLACE "\n" "\n " _license "${_license}")
file(READ ${_here}/copyright.in _copyright)
file(WRITE ${_out}/copyright "${_copyright}\nLicense: Expat\n ${_license}\n")

# Package names from the sonames: libQuenloHZDetect.so.1 is libquenlohzdetect1.
foreach(t HZDetect LED)
  string(TOLOWER "libquenlo${t}${PROJECT_VERSION_MAJOR}" _pkg_${t})
endforeach()
set(_pkg_dev libquenlo-dev)
set(_pkg_tools quenlo)
# Files move here from the single quenlo package of 1.0.0.1.
set(_split "quenlo (<< 1.0.0.1-1)")

function(quenlo_deb_docs component package)
  install(FILES ${_out}/copyright ${_out}/changelog.Debian.gz DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endfunction()
# The packages' binaries need no run path: the libraries are where the linker looks.
function(quenlo_deb_binaries component dir)
  set(_files "")
  foreach(t ${ARGN})
    install(CODE "file(RPATH_REMOVE FILE \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${dir}/$<TARGET_FILE_NAME:${t}>\")"
      COMPONENT ${component} EXCLUDE_FROM_ALL)
    list(APPEND _files $<TARGET_FILE:${t}>)
  endforeach()
  set_property(GLOBAL APPEND PROPERTY QUENLO_DEB_FILES_${component} ${_files})
endfunction()
set(_lib_perms PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

install(TARGETS QuenloHZDetect EXPORT QuenloDebian
  LIBRARY DESTINATION ${_libdir} ${_lib_perms} COMPONENT hzdetect NAMELINK_COMPONENT dev EXCLUDE_FROM_ALL)
quenlo_deb_binaries(hzdetect ${_libdir} QuenloHZDetect)
install(TARGETS QuenloLED EXPORT QuenloDebian
  LIBRARY DESTINATION ${_libdir} ${_lib_perms} COMPONENT led NAMELINK_COMPONENT dev EXCLUDE_FROM_ALL)
quenlo_deb_binaries(led ${_libdir} QuenloLED)
# The SDK stand-in in the package's own folder, which the LED library searches
# after its own, off the linker's path.
install(TARGETS sdk_sysfs LIBRARY DESTINATION ${_libdir}/quenlo ${_lib_perms} COMPONENT led EXCLUDE_FROM_ALL)
quenlo_deb_binaries(led ${_libdir}/quenlo sdk_sysfs)
# Each export with the version that brought it, in the library's symbols file:
# a program depends on the newest it uses; shlibs names the newest of all.
foreach(pair hzdetect:HZDetect led:LED)
  string(REPLACE ":" ";" pair ${pair})
  list(GET pair 0 c)
  list(GET pair 1 t)
  string(TOUPPER ${c} C)
  set(_symbols ${_here}/${_pkg_${t}}.symbols)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_symbols})
  file(STRINGS ${_symbols} _lines REGEX "^ [^ ]+ [^ ]+$")
  set(_abi_${t} "")
  foreach(line ${_lines})
    string(REGEX MATCH "[^ ]+$" v "${line}")
    if(_abi_${t})
      execute_process(COMMAND dpkg --compare-versions ${v} gt ${_abi_${t}} RESULT_VARIABLE _not_newer)
    endif()
    if(NOT _abi_${t} OR NOT _not_newer)
      set(_abi_${t} ${v})
    endif()
  endforeach()
  if(NOT _abi_${t})
    message(FATAL_ERROR "${_symbols}: no symbol with a version")
  endif()
  configure_file(${_symbols} ${_out}/${c}/symbols COPYONLY)
  file(WRITE ${_out}/${c}/triggers "activate-noawait ldconfig\n")
  file(WRITE ${_out}/${c}/shlibs "libQuenlo${t} ${PROJECT_VERSION_MAJOR} ${_pkg_${t}} (>= ${_abi_${t}})\n")
  set(CPACK_DEBIAN_${C}_PACKAGE_CONTROL_EXTRA ${_out}/${c}/shlibs ${_out}/${c}/symbols ${_out}/${c}/triggers)
  set(CPACK_DEBIAN_${C}_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_${C}_DEBUGINFO_PACKAGE ON)
endforeach()
quenlo_deb_docs(hzdetect ${_pkg_HZDetect})
quenlo_deb_docs(led ${_pkg_LED})

# The -dev package: headers, the unversioned links, pkg-config and CMake files.
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev EXCLUDE_FROM_ALL)
set(_cmakedir ${_libdir}/cmake/Quenlo)
install(EXPORT QuenloDebian FILE QuenloTargets.cmake NAMESPACE Quenlo:: DESTINATION ${_cmakedir}
  COMPONENT dev EXCLUDE_FROM_ALL)
configure_package_config_file(QuenloConfig.cmake.in ${_out}/QuenloConfig.cmake INSTALL_DESTINATION ${_cmakedir})
install(FILES ${_out}/QuenloConfig.cmake ${CMAKE_BINARY_DIR}/QuenloConfigVersion.cmake DESTINATION ${_cmakedir}
  COMPONENT dev EXCLUDE_FROM_ALL)
set(QUENLO_PC_PREFIX /usr)
set(QUENLO_PC_LIBDIR ${_libdir})
foreach(pc quenlo-hzdetect quenlo-led)
  configure_file(${pc}.pc.in ${_out}/${pc}.pc @ONLY)
  install(FILES ${_out}/${pc}.pc DESTINATION ${_libdir}/pkgconfig COMPONENT dev EXCLUDE_FROM_ALL)
endforeach()
quenlo_deb_docs(dev ${_pkg_dev})

# The tools, with manual pages made from their own --help, so the two cannot
# differ. A cross build runs them under its emulator.
if(TARGET hzmonitor)
  install(TARGETS hzmonitor ledctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tools EXCLUDE_FROM_ALL)
  quenlo_deb_binaries(tools ${CMAKE_INSTALL_BINDIR} hzmonitor ledctl)
  find_program(HELP2MAN help2man)
  if(HELP2MAN)
    set(_names "hzmonitor=tune by the microphone or a sound file: the pitch, its note and cents, the dominant frequency"
      "ledctl=switch the camera flash LED through the vendor SDK")
    foreach(entry ${_names})
      string(REGEX MATCH "^([^=]+)=(.*)$" _ "${entry}")
      set(tool ${CMAKE_MATCH_1})
      set(what ${CMAKE_MATCH_2})
      # help2man names the page after the program it runs.
      set(_run "")
      foreach(word ${CMAKE_CROSSCOMPILING_EMULATOR} $<TARGET_FILE:${tool}>)
        string(APPEND _run "\"${word}\" ")
      endforeach()
      file(GENERATE OUTPUT ${_out}/man/bin/${tool} CONTENT "#!/bin/sh
help=$(${_run}\"$@\") || exit 1
printf '%s\\n' \"$help\" | awk -f \"${_here}/help2man.awk\"
" FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
      add_custom_command(OUTPUT ${_out}/man/${tool}.1.gz
        COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${_epoch} ${HELP2MAN} --no-info
          --version-string=${PROJECT_VERSION} --name=${what} --output=${_out}/man/${tool}.1 ${_out}/man/bin/${tool}
        COMMAND gzip -9nf ${_out}/man/${tool}.1
        DEPENDS ${tool} ${_here}/help2man.awk VERBATIM)
      list(APPEND _pages ${_out}/man/${tool}.1.gz)
    endforeach()
    add_custom_target(quenlo_man ALL DEPENDS ${_pages})
    install(FILES ${_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools EXCLUDE_FROM_ALL)
  else()
    message(WARNING "help2man was not found (apt-get install help2man): the quenlo package has no manual pages")
  endif()
  quenlo_deb_docs(tools ${_pkg_tools})
  set(CPACK_DEBIAN_TOOLS_DEBUGINFO_PACKAGE ON)
  set(_with_tools tools)
endif()

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL hzdetect led dev ${_with_tools})
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE ${_arch})
set(CPACK_DEBIAN_PACKAGE_VERSION ${_upstream})
set(CPACK_DEBIAN_PACKAGE_RELEASE ${_revision})
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${_maintainer}")
set(CPACK_DEBIAN_PACKAGE_SOURCE quenlo)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_HZDETECT_PACKAGE_NAME ${_pkg_HZDetect})
set(CPACK_DEBIAN_LED_PACKAGE_NAME ${_pkg_LED})
set(CPACK_DEBIAN_DEV_PACKAGE_NAME ${_pkg_dev})
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME ${_pkg_tools})
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION sound)

set(_about "Quenlo is a pair of small C libraries first made for handheld devices.")
set(CPACK_DEBIAN_HZDETECT_DESCRIPTION "dominant frequency of the microphone, as text
${_about}
QuenloHZDetect listens to the default capture device (ALSA) in quarter-second
buffers, estimates the dominant frequency twice a second from a 16384-point
FFT and publishes it as text (whole hertz) that a host polls, and the pitch
of each buffer (the fundamental, in hundredths of a hertz). Sound files can
stand in for the microphone.")
set(CPACK_DEBIAN_LED_DESCRIPTION "camera flash LED through the device vendor's SDK
${_about}
QuenloLED switches the camera flash LED through the device vendor's SDK
library, which it loads by file name at run time. This package also holds
the SDK's Linux stand-in, which switches the first LED-class device whose
name holds flash or torch.")
set(CPACK_DEBIAN_DEV_DESCRIPTION "frequency detector and flash LED libraries - development files
${_about}
This package holds what building against QuenloHZDetect and QuenloLED
takes: the C headers, the link-time libraries, pkg-config files
(quenlo-hzdetect, quenlo-led) and a CMake package (find_package(Quenlo)).")
set(CPACK_DEBIAN_TOOLS_DESCRIPTION "tuner and flash LED switch
${_about}
This package holds two commands built on them: hzmonitor is a tuner for
the microphone, or a sound file played at its own pace: the pitch heard as
a note with its cents, the dominant frequency beside it, and a drawing of
the run as PNG or SVG; ledctl switches the camera flash LED on and off or
blinks it.")

set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${_pkg_HZDetect} (= ${_version}), ${_pkg_LED} (= ${_version})")
set(CPACK_DEBIAN_DEV_PACKAGE_BREAKS "${_split}")
set(CPACK_DEBIAN_DEV_PACKAGE_REPLACES "${_split}")
# The tools load the libraries by name at run time, which no linker records;
# they use every export.
set(_tools_needs "${_pkg_HZDetect} (>= ${_abi_HZDetect}), ${_pkg_LED} (>= ${_abi_LED})")
# What the packages' control files need beyond what CPack writes.
set(CPACK_QUENLO_MULTIARCH_SAME ${_pkg_HZDetect} ${_pkg_LED} ${_pkg_dev} ${_pkg_HZDetect}-dbgsym ${_pkg_LED}-dbgsym)
set(CPACK_QUENLO_TOOLS_FOREIGN ${_pkg_tools})
set(CPACK_QUENLO_COPYRIGHT ${_out}/copyright)
set(CPACK_QUENLO_CHANGELOG ${_out}/changelog.Debian.gz)
set(CPACK_POST_BUILD_SCRIPTS ${_here}/deb_finish.cmake)
# CPack looks for the build machine's binutils; a cross build's binaries need the target's.
set(CPACK_OBJCOPY_EXECUTABLE ${CMAKE_OBJCOPY})
set(CPACK_READELF_EXECUTABLE ${CMAKE_READELF})

# Depends: from the binaries of each package, by dpkg-shlibdeps natively; a cross
# build against unpacked libraries, which dpkg-shlibdeps cannot see, takes the
# same rule from those packages' own symbols files (deb_depends.py) when cpack runs.
if(QUENLO_DEB_ARCH)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
endif()
set(_rules "")
foreach(c hzdetect led tools)
  string(TOUPPER ${c} C)
  set(_extra "")
  if(c STREQUAL tools)
    set(_extra "${_tools_needs}")
  endif()
  get_property(_files GLOBAL PROPERTY QUENLO_DEB_FILES_${c})
  if(NOT _files)
    continue()
  endif()
  if(QUENLO_DEB_ARCH)
    string(APPEND _rules "execute_process(COMMAND \"${Python3_EXECUTABLE}\" \"${_here}/deb_depends.py\"
    \"${QUENLO_TARGET_SYSROOT}/.apt/control\" \"$<JOIN:${_files},\" \">\"
  OUTPUT_VARIABLE _deps OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE _rc)
if(_rc)
  message(FATAL_ERROR \"no Depends for the ${c} package\")
endif()
set(CPACK_DEBIAN_${C}_PACKAGE_DEPENDS \"\${_deps}\")
")
    if(_extra)
      string(APPEND _rules "string(APPEND CPACK_DEBIAN_${C}_PACKAGE_DEPENDS \", ${_extra}\")\n")
    endif()
  else()
    set(CPACK_DEBIAN_${C}_PACKAGE_SHLIBDEPS ON)
    if(_extra)
      set(CPACK_DEBIAN_${C}_PACKAGE_DEPENDS "${_extra}")
    endif()
  endif()
endforeach()
# Each component's own description, without the project's summary put before it.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/CPackDebian.cmake CONTENT "if(CPACK_GENERATOR STREQUAL \"DEB\")
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)
${_rules}endif()
")
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackDebian.cmake)
