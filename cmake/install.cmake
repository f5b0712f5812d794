# Install rules: the header, the library with its SONAME links, the export
# lists, a CMake package (find_package(ZORVEKA CONFIG) gives ZORVEKA::zorveka)
# and a pkg-config file. Every installed file locates the others relative to
# itself, so the installed tree can be moved.
include(CMakePackageConfigHelpers)

set(ZORVEKA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/ZORVEKA)
set(ZORVEKA_PKGCONFIG_DIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS zorveka EXPORT ZORVEKATargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(FILES include/zorveka.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
# Windows: the import library for Microsoft's linker, beside mingw-w64's.
if(TARGET zorveka_msvc_import_library)
  install(FILES ${PROJECT_BINARY_DIR}/ZORVEKA.lib DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT development)
endif()
install(DIRECTORY exports/ DESTINATION ${CMAKE_INSTALL_DATADIR}/zorveka/exports
  COMPONENT development)

install(EXPORT ZORVEKATargets NAMESPACE ZORVEKA:: DESTINATION ${ZORVEKA_CMAKE_DIR}
  COMPONENT development)
configure_package_config_file(cmake/ZORVEKAConfig.cmake.in
  ${PROJECT_BINARY_DIR}/ZORVEKAConfig.cmake INSTALL_DESTINATION ${ZORVEKA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/ZORVEKAConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/ZORVEKAConfig.cmake ${PROJECT_BINARY_DIR}/ZORVEKAConfigVersion.cmake
  DESTINATION ${ZORVEKA_CMAKE_DIR} COMPONENT development)

# pkg-config: the prefix is found from the .pc file's own folder.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(ZORVEKA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(ZORVEKA_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(ZORVEKA_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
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
