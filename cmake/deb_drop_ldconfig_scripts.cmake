# Run by cpack after it has written the Debian packages
# (CPACK_POST_BUILD_SCRIPTS). CPack gives a package that holds a shared
# library a postinst and a postrm that only run ldconfig; the package's
# ldconfig trigger does that already, and Debian wants no maintainer script
# for it. Each such package is rebuilt without them, every other byte of its
# control and data kept; a script that does anything more is an error.
find_program(ZORVEKA_DPKG_DEB dpkg-deb REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${CPACK_TOPLEVEL_DIRECTORY}/without-ldconfig-scripts")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${ZORVEKA_DPKG_DEB} --raw-extract "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  set(dropped "")
  foreach(script IN ITEMS postinst postrm)
    set(file "${tree}/DEBIAN/${script}")
    if(EXISTS "${file}")
      file(READ "${file}" text)
      # What is left without the shell's boilerplate and the ldconfig call.
      string(REGEX REPLACE "#!/bin/sh|set -e|if \\[ \"\\$1\" = \"(configure|remove)\" \\]; then|ldconfig|fi|[ \t\n]"
        "" rest "${text}")
      if(NOT rest STREQUAL "")
        message(FATAL_ERROR "${deb}: its ${script} does more than run ldconfig:\n${text}")
      endif()
      file(REMOVE "${file}")
      list(APPEND dropped ${script})
    endif()
  endforeach()
  if(dropped)
    execute_process(COMMAND ${ZORVEKA_DPKG_DEB} --root-owner-group -Zgzip --build "${tree}" "${deb}"
      OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE "${tree}")
endforeach()
