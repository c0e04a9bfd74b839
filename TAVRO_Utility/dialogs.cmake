# The program's dialogs: upgrade, upgrade notice, settings and calibration.

# Their logic without widgets, so that tests drive it directly.
add_library(tavro_utility_dialog_logic STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CCalibrationCourse.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CGamepadSettings.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CUpgradeProgress.cpp)
target_include_directories(tavro_utility_dialog_logic PUBLIC
  ${CMAKE_CURRENT_LIST_DIR}
  ${CMAKE_CURRENT_LIST_DIR}/../XQK_Gamepad_ctl)

# The dialogs on the program's Qt layer.
find_package(Qt6 REQUIRED COMPONENTS Widgets Svg)
add_library(tavro_utility_dialogs STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CCalibrationDlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CConfigDlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CUpgradeDlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CUpgradeRequestDlg.cpp)
target_link_libraries(tavro_utility_dialogs PUBLIC
  tavro_utility_dialog_logic tavro_utility_ui tavro_utility_foundation Qt6::Widgets Qt6::Svg)
qt_add_resources(tavro_utility_dialogs calibration_pictures
  PREFIX /calibration
  BASE ${CMAKE_CURRENT_LIST_DIR}/resources/calibration
  FILES
    ${CMAKE_CURRENT_LIST_DIR}/resources/calibration/stick_rest.svg
    ${CMAKE_CURRENT_LIST_DIR}/resources/calibration/stick_left.svg
    ${CMAKE_CURRENT_LIST_DIR}/resources/calibration/stick_right.svg
    ${CMAKE_CURRENT_LIST_DIR}/resources/calibration/stick_up.svg
    ${CMAKE_CURRENT_LIST_DIR}/resources/calibration/stick_down.svg
    ${CMAKE_CURRENT_LIST_DIR}/resources/calibration/stick_circle.svg
    ${CMAKE_CURRENT_LIST_DIR}/resources/calibration/trigger_rest.svg
    ${CMAKE_CURRENT_LIST_DIR}/resources/calibration/trigger_pulled.svg)
