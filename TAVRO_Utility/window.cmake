# The program: main window, About box, slot display, pictures, start-up.
find_package(Qt6 REQUIRED COMPONENTS Widgets Svg Network)

# The program's own file version: the caption, the About box and the update offer use it.
set(TAVRO_UTILITY_FILE_VERSION ${PROJECT_VERSION})
configure_file(${CMAKE_CURRENT_LIST_DIR}/TAVRO_UtilityVersion.h.in
               ${CMAKE_CURRENT_BINARY_DIR}/generated/TAVRO_UtilityVersion.h @ONLY)

add_library(tavro_utility_window STATIC
  ${CMAKE_CURRENT_LIST_DIR}/AboutDlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CSlotRules.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TAVRO_Utility.cpp
  ${CMAKE_CURRENT_LIST_DIR}/TAVRO_UtilityDlg.cpp
  ${CMAKE_CURRENT_LIST_DIR}/resources/utility.qrc)
set_target_properties(tavro_utility_window PROPERTIES AUTOMOC ON AUTORCC ON)
target_include_directories(tavro_utility_window PUBLIC
  ${CMAKE_CURRENT_LIST_DIR}
  ${CMAKE_CURRENT_BINARY_DIR}/generated)
target_link_libraries(tavro_utility_window PUBLIC
  tavro_utility_ui tavro_utility_foundation tavro_utility_dialogs XQK_Gamepad_ctl XQK_Gamepad
  Qt6::Widgets Qt6::Svg Qt6::Network Threads::Threads)

add_executable(TAVRO_Utility ${CMAKE_CURRENT_LIST_DIR}/main.cpp)
target_link_libraries(TAVRO_Utility PRIVATE tavro_utility_window)
