# The thin Qt layer the program's windows are built on.
find_package(Qt6 REQUIRED COMPONENTS Widgets Svg)

add_library(tavro_utility_ui STATIC
  ${CMAKE_CURRENT_LIST_DIR}/ui/CClickLabel.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/CDialogBase.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/CDialogUnits.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/CGroupBoxStyle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/CImageButton.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/CMergedMessageBox.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/CMessageBoxes.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/CMessageBridge.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/CMessageEvent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/CTextFormat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/CUrlOpener.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui/UiTestSupport.cpp)
set_target_properties(tavro_utility_ui PROPERTIES AUTOMOC ON)
target_include_directories(tavro_utility_ui PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tavro_utility_ui PUBLIC Qt6::Widgets Qt6::Svg Threads::Threads)
