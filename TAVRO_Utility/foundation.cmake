# The program's foundations: text table, image header reader, update-service client, models, paths.
pkg_check_modules(TAVRO_JSONCPP REQUIRED IMPORTED_TARGET GLOBAL jsoncpp)
add_library(tavro_utility_foundation STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CAppPaths.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CTavroOTA.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CTextTable.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CUpgradeInfo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GamepadModel.cpp
)
target_include_directories(tavro_utility_foundation PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tavro_utility_foundation
  PUBLIC tavro_common tavro_platform_http
  PRIVATE PkgConfig::TAVRO_JSONCPP Threads::Threads)
