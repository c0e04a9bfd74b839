# HID collections: hidraw and simulated backends, notifications.
pkg_check_modules(TAVRO_UDEV REQUIRED IMPORTED_TARGET libudev)

add_library(tavro_platform_hid STATIC
  ${CMAKE_CURRENT_LIST_DIR}/linux/HidPath.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/HidReportDescriptor.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/HidLinuxBackend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/HidBackend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/HidNotify.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim/HidSimBackend.cpp
)
target_include_directories(tavro_platform_hid PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tavro_platform_hid PUBLIC Threads::Threads PRIVATE PkgConfig::TAVRO_UDEV)
