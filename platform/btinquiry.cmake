# Bluetooth inquiry: BlueZ over D-Bus, or the simulation folder named by TAVRO_BT_SIM.
pkg_check_modules(BTINQUIRY_SYSTEMD REQUIRED IMPORTED_TARGET libsystemd)
add_library(tavro_platform_btinquiry STATIC
  ${CMAKE_CURRENT_LIST_DIR}/BtInquiry.h
  ${CMAKE_CURRENT_LIST_DIR}/linux/BtInquiryLinux.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sim/BtInquirySim.cpp)
target_include_directories(tavro_platform_btinquiry PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tavro_platform_btinquiry PUBLIC tavro_platform_bt PRIVATE PkgConfig::BTINQUIRY_SYSTEMD)
