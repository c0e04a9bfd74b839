# The shared library: the manager, its exports and the inquiry, over the connection code.
add_library(XQK_Gamepad_ctl SHARED
  ${CMAKE_CURRENT_LIST_DIR}/XQK_Gamepad_ctl.h
  ${CMAKE_CURRENT_LIST_DIR}/XQK_Gamepad_ctl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CInterfaceManager.h
  ${CMAKE_CURRENT_LIST_DIR}/CInterfaceManager.cpp)
target_include_directories(XQK_Gamepad_ctl PUBLIC
  $<BUILD_INTERFACE:${CMAKE_CURRENT_LIST_DIR}>
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/XQK_Gamepad_ctl>)
target_link_libraries(XQK_Gamepad_ctl PRIVATE xqk_gamepad_ctl_conn tavro_common tavro_platform_btinquiry Threads::Threads)
# Only the SPP_ exports are visible: the static code it carries and the standard
# library's template instances stay inside.
set(XQK_CTL_VERSION_SCRIPT ${CMAKE_CURRENT_BINARY_DIR}/XQK_Gamepad_ctl.ver)
file(WRITE ${XQK_CTL_VERSION_SCRIPT} "{\n  global:\n    extern \"C++\" {\n      SPP_*;\n    };\n  local:\n    *;\n};\n")
target_link_options(XQK_Gamepad_ctl PRIVATE LINKER:--exclude-libs,ALL LINKER:--version-script=${XQK_CTL_VERSION_SCRIPT})
set_property(TARGET XQK_Gamepad_ctl APPEND PROPERTY LINK_DEPENDS ${XQK_CTL_VERSION_SCRIPT})
# The SONAME follows the project's major version; packaging/CMakeLists.txt installs the library.
set_target_properties(XQK_Gamepad_ctl PROPERTIES
  VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}
  SOVERSION ${PROJECT_VERSION_MAJOR})
