# Read by cpack before it makes packages. A Debian package installs into /usr: a tree configured
# for another prefix has its libraries outside the multiarch folder and is refused.
if(CPACK_GENERATOR STREQUAL "DEB")
  if(NOT CPACK_TAVRO_CONFIGURED_PREFIX STREQUAL "/usr" OR NOT CPACK_PACKAGING_INSTALL_PREFIX STREQUAL "/usr")
    message(FATAL_ERROR "The Debian packages are made from a build configured for /usr; this one is "
      "configured for ${CPACK_TAVRO_CONFIGURED_PREFIX}. Configure a build of its own with "
      "-DCMAKE_INSTALL_PREFIX=/usr (see the README's Install section).")
  endif()
endif()
# The time of every file in the packages, unless the one who builds them chose one.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  set(ENV{SOURCE_DATE_EPOCH} ${CPACK_TAVRO_SOURCE_DATE_EPOCH})
endif()
