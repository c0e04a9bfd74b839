# HTTPS client of the update service, over libcurl.
pkg_check_modules(TAVRO_CURL REQUIRED IMPORTED_TARGET GLOBAL libcurl)
add_library(tavro_platform_http STATIC
  ${CMAKE_CURRENT_LIST_DIR}/linux/HttpClientCurl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/HttpStop.cpp
)
target_include_directories(tavro_platform_http PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tavro_platform_http PUBLIC PkgConfig::TAVRO_CURL)
