# Run when a library is installed: writes its pkg-config file into the installed libdir. Under the
# prefix /usr it names /usr, so pkg-config knows the system's own folders and leaves their -L and
# -I out; under any other prefix it finds the prefix from where the file lies.
# Set by the caller: PC_TEMPLATE PC_WORK PC_NAME PC_SUMMARY PC_VERSION PC_LIBDIR PC_INCLUDEDIR
string(REGEX REPLACE "(.)/+$" "\\1" pc_install_prefix "${CMAKE_INSTALL_PREFIX}")
if(pc_install_prefix STREQUAL "/usr")
  set(PC_PREFIX /usr)
else()
  file(RELATIVE_PATH prefix_from_pcdir "${pc_install_prefix}/${PC_LIBDIR}/pkgconfig" "${pc_install_prefix}")
  string(REGEX REPLACE "/$" "" prefix_from_pcdir "${prefix_from_pcdir}")
  set(PC_PREFIX "\${pcfiledir}/${prefix_from_pcdir}")
endif()
configure_file("${PC_TEMPLATE}" "${PC_WORK}/${PC_NAME}.pc" @ONLY)
file(INSTALL DESTINATION "${pc_install_prefix}/${PC_LIBDIR}/pkgconfig" TYPE FILE FILES "${PC_WORK}/${PC_NAME}.pc")
