# Program folder, clocks and the debugger channel: the pieces every other layer stands on.
add_library(tavro_platform_base STATIC
  ${CMAKE_CURRENT_LIST_DIR}/linux/ProgramPath.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/Clock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/linux/DebugOutput.cpp
)
target_include_directories(tavro_platform_base PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(tavro_platform_base PUBLIC Threads::Threads)
