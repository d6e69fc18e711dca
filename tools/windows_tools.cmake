# The tools on Windows: the live readout through winmm's wave mapper (no file
# source, no cairo) and the LED switch; each loads its DLL from beside itself.
add_executable(hzmonitor hzmonitor/hzmonitor.cpp hzmonitor/options.cpp hzmonitor/readout.cpp hzmonitor/tuner.cpp
  hzmonitor/wave_devices.cpp hzmonitor/no_files.cpp hzmonitor/no_plot.cpp)
target_include_directories(hzmonitor PRIVATE ${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR} hzmonitor)
target_link_libraries(hzmonitor PRIVATE winmm)
add_dependencies(hzmonitor QuenloHZDetect)

add_executable(ledctl ledctl/ledctl.cpp)
target_include_directories(ledctl PRIVATE ${PROJECT_SOURCE_DIR}/include ${CMAKE_CURRENT_SOURCE_DIR})
add_dependencies(ledctl QuenloLED)

foreach(t hzmonitor ledctl)
  target_include_directories(${t} SYSTEM PRIVATE ${CLI11_INCLUDE_DIR})
  quenlo_split_debug(${t})
endforeach()
install(TARGETS hzmonitor ledctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
