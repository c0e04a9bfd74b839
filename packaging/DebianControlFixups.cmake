# Run by cpack after it made the Debian packages (CPACK_POST_BUILD_SCRIPTS). CPack of CMake 3.25
# writes no Multi-Arch field and calls ldconfig from a postinst and postrm of its own; Debian asks
# the library packages for Multi-Arch: same and an ldconfig trigger instead; the -dbgsym packages'
# md5sums name the folder CPack made them in, and they lack the link to their package's
# documentation that Debian's dh_strip gives them. The modes of CPack's folders and files follow the
# builder's umask. Each package is unpacked, mended and packed again.
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  execute_process(COMMAND dpkg-deb -f ${deb} Package OUTPUT_VARIABLE package OUTPUT_STRIP_TRAILING_WHITESPACE
    COMMAND_ERROR_IS_FATAL ANY)
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/fixup/${package})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}/fixup)
  execute_process(COMMAND dpkg-deb -R ${deb} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  if(package IN_LIST CPACK_TAVRO_MULTIARCH_SAME_PACKAGES)
    file(READ ${tree}/DEBIAN/control control)
    string(REGEX REPLACE "(\nSection: [^\n]*\n)" "\\1Multi-Arch: same\n" control "${control}")
    file(WRITE ${tree}/DEBIAN/control "${control}")
  endif()
  # CPack lists a -dbgsym package's files under the folder it made them in: listed anew, as dpkg
  # installs them. Its copyright and changelog are those of its package, as dh_strip links them.
  if(package MATCHES "^(.+)-dbgsym$")
    file(MAKE_DIRECTORY ${tree}/usr/share/doc)
    file(CREATE_LINK ${CMAKE_MATCH_1} ${tree}/usr/share/doc/${package} SYMBOLIC)
    file(GLOB_RECURSE debug_files RELATIVE ${tree} ${tree}/usr/lib/*)
    list(SORT debug_files)
    execute_process(COMMAND md5sum ${debug_files} WORKING_DIRECTORY ${tree}
      OUTPUT_FILE ${tree}/DEBIAN/md5sums COMMAND_ERROR_IS_FATAL ANY)
  endif()
  if(package IN_LIST CPACK_TAVRO_LIBRARY_PACKAGES)
    foreach(script postinst postrm)
      file(READ ${tree}/DEBIAN/${script} text)
      if(NOT text MATCHES "ldconfig")
        message(FATAL_ERROR "${package}: CPack's ${script} does not call ldconfig:\n${text}")
      endif()
      file(REMOVE ${tree}/DEBIAN/${script})
    endforeach()
    file(WRITE ${tree}/DEBIAN/triggers "activate-noawait ldconfig\n")
    # CPack writes the Debian revision into shlibs; a program built against the library needs the
    # upstream version that brought its interface, whatever revision of the packaging it met.
    file(READ ${tree}/DEBIAN/shlibs shlibs)
    string(REGEX REPLACE "\\(>= ([^ )-]+)-[^ )]+\\)" "(>= \\1)" shlibs "${shlibs}")
    file(WRITE ${tree}/DEBIAN/shlibs "${shlibs}")
  endif()
  # The modes dh_fixperms gives, whatever the umask: only programs and maintainer scripts are
  # executable.
  execute_process(COMMAND find ${tree} -type d -exec chmod 0755 {} + -o -type f -exec chmod 0644 {} +
    COMMAND_ERROR_IS_FATAL ANY)
  foreach(folder usr/bin usr/sbin)
    if(IS_DIRECTORY ${tree}/${folder})
      execute_process(COMMAND find ${tree}/${folder} -type f -exec chmod 0755 {} + COMMAND_ERROR_IS_FATAL ANY)
    endif()
  endforeach()
  foreach(script preinst postinst prerm postrm config)
    if(EXISTS ${tree}/DEBIAN/${script})
      file(CHMOD ${tree}/DEBIAN/${script} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE
        GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
    endif()
  endforeach()
  # The unpacked tree and the mended control files get the time the packages' files have.
  execute_process(COMMAND find ${tree} -exec touch -h -d @$ENV{SOURCE_DATE_EPOCH} {} +
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND dpkg-deb --root-owner-group -Z${CPACK_DEBIAN_COMPRESSION_TYPE} -b ${tree} ${deb}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
