# One gamepad connection: socket, worker, framing, cached state, firmware transfer.
add_library(xqk_gamepad_ctl_conn STATIC
    ${CMAKE_CURRENT_LIST_DIR}/CInterfaceSPP.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CInterfaceSPP.h
    ${CMAKE_CURRENT_LIST_DIR}/SPPTypes.h)
target_include_directories(xqk_gamepad_ctl_conn PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(xqk_gamepad_ctl_conn PUBLIC tavro_common tavro_platform_bt Threads::Threads)
