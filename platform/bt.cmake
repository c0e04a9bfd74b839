# Bluetooth stream sockets: RFCOMM, or the simulated devices of a TAVRO_BT_SIM folder.
pkg_check_modules(BLUEZ REQUIRED IMPORTED_TARGET bluez)

add_library(tavro_platform_bt STATIC
    ${CMAKE_CURRENT_LIST_DIR}/BtSocket.h
    ${CMAKE_CURRENT_LIST_DIR}/linux/BtSocketLinux.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sim/BtSocketSim.cpp)
target_include_directories(tavro_platform_bt PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tavro_platform_bt PRIVATE PkgConfig::BLUEZ)
