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
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/XQK_Gamepad>)
# Installed, the library needs only its own headers (HidNotifyWindow.h among them).
target_link_libraries(XQK_Gamepad PUBLIC $<BUILD_INTERFACE:tavro_platform_hid> PRIVATE xqk_gamepad_internal)
# Only the 18 exports are visible: the static code it carries and the standard library's
# template instances stay inside.
set(XQK_GAMEPAD_EXPORTS
  Init_TAVROHID Release_TAVROHID Release_All_TAVROHID SetGamepadDataReturn SetWindowsNotifyHandle
  EnableCommand IsCommandOn SendVibrationData Send_Custom3_BtnData GetStatus GetConnectedDevInfo
  GetConnectedHIDPath FindGamepadFromPath IsTAVROHidDevice IsXInputHidDevice GetTAVROHidDevices
  TAVRO_SetTraceInterface TAVRO_ReleaseTraceInterface)
set(XQK_GAMEPAD_PATTERNS "")
foreach(name ${XQK_GAMEPAD_EXPORTS})
  string(APPEND XQK_GAMEPAD_PATTERNS "      ${name}*@\n")
endforeach()
string(REPLACE "@" ";" XQK_GAMEPAD_PATTERNS "${XQK_GAMEPAD_PATTERNS}")
set(XQK_GAMEPAD_VERSION_SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/XQK_Gamepad.ver)
file(WRITE ${XQK_GAMEPAD_VERSION_SCRIPT}
  "{\n  global:\n    extern \"C++\" {\n${XQK_GAMEPAD_PATTERNS}    };\n  local:\n    *;\n};\n")
target_link_options(XQK_Gamepad PRIVATE LINKER:--exclude-libs,ALL LINKER:--version-script=${XQK_GAMEPAD_VERSION_SCRIPT})
set_property(TARGET XQK_Gamepad APPEND PROPERTY LINK_DEPENDS ${XQK_GAMEPAD_VERSION_SCRIPT})
# The SONAME follows the project's major version; packaging/CMakeLists.txt installs the library.
set_target_properties(XQK_Gamepad PROPERTIES
  VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}
  SOVERSION ${PROJECT_VERSION_MAJOR})
