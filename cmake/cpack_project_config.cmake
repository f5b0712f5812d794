# Read by cpack before it writes the packages. CPack would start every
# package's description with the project's one-line summary; each package
# starts with its own instead (its component's description).
unset(CPACK_PACKAGE_DESCRIPTION_SUMMARY)

# zorveka-tools depends on the glibc and libgcc_s versions whose symbols the
# command uses, as dpkg-shlibdeps would say from their symbols files: the
# highest GLIBC_2.N it names gives libc6 (>= 2.N), the highest GCC_X.Y
# libgcc-s1 (>= X.Y).
if(CPACK_GENERATOR STREQUAL "DEB" AND EXISTS "${CPACK_ZORVEKA_DUMP}" AND CPACK_ZORVEKA_OBJDUMP)
  execute_process(COMMAND ${CPACK_ZORVEKA_OBJDUMP} -T ${CPACK_ZORVEKA_DUMP}
    OUTPUT_VARIABLE dump_symbols COMMAND_ERROR_IS_FATAL ANY)
  set(depends "")
  foreach(library_package IN ITEMS "GLIBC_;libc6" "GCC_;libgcc-s1")
    list(GET library_package 0 prefix)
    list(GET library_package 1 package)
    string(REGEX MATCHALL "${prefix}[0-9]+(\\.[0-9]+)*" versions "${dump_symbols}")
    set(highest "")
    foreach(version IN LISTS versions)
      string(REPLACE "${prefix}" "" version "${version}")
      if(highest STREQUAL "" OR version VERSION_GREATER highest)
        set(highest "${version}")
      endif()
    endforeach()
    if(NOT highest STREQUAL "")
      list(APPEND depends "${package} (>= ${highest})")
    endif()
  endforeach()
  list(JOIN depends ", " CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS)
endif()
