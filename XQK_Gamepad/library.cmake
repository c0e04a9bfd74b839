# libXQK_Gamepad.so: TAVRO gamepads among the HID devices.

# Everything but the exports; also linked by the tests that look inside the library.
add_library(xqk_gamepad_internal STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CTAVROInterface.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HidDeviceRecord.cpp
)
target_include_directories(xqk_gamepad_internal PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(xqk_gamepad_internal PUBLIC tavro_platform_hid tavro_common)

add_library(XQK_Gamepad SHARED ${CMAKE_CURRENT_LIST_DIR}/XQK_Gamepad.cpp)
target_include_directories(XQK_Gamepad PUBLIC
  $<BUILD_INTERFACE:${CMAKE_CURRENT_LIST_DIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
target_link_libraries(XQK_Gamepad PUBLIC tavro_platform_hid PRIVATE xqk_gamepad_internal)
set_target_properties(XQK_Gamepad PROPERTIES PUBLIC_HEADER ${CMAKE_CURRENT_LIST_DIR}/XQK_Gamepad.h)
install(TARGETS XQK_Gamepad
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
