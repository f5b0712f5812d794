# Install rules: the header, the library with its SONAME links, a CMake
# package (find_package(ZORVEKA CONFIG) gives ZORVEKA::zorveka), a pkg-config
# file and the manual pages; on Windows the export list too. Every installed
# file locates the others relative to itself, so the installed tree can be
# moved; only a tree for /usr, the prefix of a distribution's packages, which
# never moves, names its folders as they are.
include(CMakePackageConfigHelpers)

if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(ZORVEKA_SYSTEM_PREFIX ON)
else()
  set(ZORVEKA_SYSTEM_PREFIX OFF)
endif()

set(ZORVEKA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZORVEKA)
set(ZORVEKA_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS zorveka EXPORT ZORVEKATargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
include(${PROJECT_SOURCE_DIR}/cmake/strip_comment.cmake)
zorveka_strip_comment(zorveka ${CMAKE_INSTALL_LIBDIR} runtime)
install(FILES include/zorveka.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
# Windows: the import library for Microsoft's linker, beside mingw-w64's.
if(TARGET zorveka_msvc_import_library)
  install(FILES ${PROJECT_BINARY_DIR}/ZORVEKA.lib DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT development)
endif()
# The export lists, from which a Windows developer makes an import library
# for another linker; a Linux linker needs none.
if(WIN32)
  install(DIRECTORY exports/ DESTINATION ${CMAKE_INSTALL_DATADIR}/zorveka/exports
    COMPONENT development)
endif()

# The manual pages (man/*.3: zorveka(3), a page per group of functions, and
# a one-line .so page for every other name), gzipped as man reads them.
if(NOT WIN32)
  find_program(ZORVEKA_GZIP gzip REQUIRED)
  file(GLOB man_pages CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.3)
  file(REMOVE_RECURSE ${PROJECT_BINARY_DIR}/man)
  file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/man)
  foreach(page IN LISTS man_pages)
    get_filename_component(name ${page} NAME)
    execute_process(COMMAND ${ZORVEKA_GZIP} -9 -n -c ${page} OUTPUT_FILE ${PROJECT_BINARY_DIR}/man/${name}.gz
      COMMAND_ERROR_IS_FATAL ANY)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${page})
    install(FILES ${PROJECT_BINARY_DIR}/man/${name}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3
      COMPONENT development)
  endforeach()
endif()

install(EXPORT ZORVEKATargets NAMESPACE ZORVEKA:: DESTINATION ${ZORVEKA_CMAKE_DIR}
  COMPONENT development)
configure_package_config_file(cmake/ZORVEKAConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ZORVEKAConfig.cmake INSTALL_DESTINATION ${ZORVEKA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZORVEKAConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZORVEKAConfig.cmake ${PROJECT_BINARY_DIR}/ZORVEKAConfigVersion.cmake
  DESTINATION ${ZORVEKA_CMAKE_DIR} COMPONENT development)

# pkg-config: the prefix is found from the .pc file's own folder. For /usr
# the folders as they are, which pkg-config knows as the system's own and
# leaves out of the flags (no -I/usr/include).
if(ZORVEKA_SYSTEM_PREFIX OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(ZORVEKA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(ZORVEKA_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(ZORVEKA_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
  foreach(dir IN ITEMS LIBDIR INCLUDEDIR)
    if(NOT IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
      set(ZORVEKA_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
    endif()
  endforeach()
else()
  file(RELATIVE_PATH pc_to_prefix /prefix/${ZORVEKA_PKGCONFIG_DIR} /prefix)
  string(REGEX REPLACE "/$" "" pc_to_prefix "${pc_to_prefix}")
  set(ZORVEKA_PC_PREFIX "\${pcfiledir}/${pc_to_prefix}")
  set(ZORVEKA_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(ZORVEKA_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(cmake/zorveka.pc.in ${PROJECT_BINARY_DIR}/zorveka.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/zorveka.pc DESTINATION ${ZORVEKA_PKGCONFIG_DIR}
  COMPONENT development)
