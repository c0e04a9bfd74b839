# The program's dialogs: upgrade, upgrade notice, settings and calibration.

# Their logic without widgets, so that tests drive it directly.
add_library(tavro_utility_dialog_logic STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CCalibrationCourse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CGamepadSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CUpgradeProgress.cpp)
target_include_directories(tavro_utility_dialog_logic PUBLIC
  ${CMAKE_CURRENT_LIST_DIR}
  ${CMAKE_SOURCE_DIR}/XQK_Gamepad_ctl)
