# CPack: the Debian packages libzorveka1 (the shared library and its SONAME
# link), libzorveka-dev (header, .so link, CMake package, zorveka.pc,
# manual pages, and the docs: README, changelog, docs/ and examples) and
# zorveka-tools (zorveka-dump and its manual page), one per install
# component. scripts/package.sh configures with -DCMAKE_INSTALL_PREFIX=/usr
# and runs cpack -G DEB.
set(ZORVEKA_MAINTAINER "The ZORVEKA developers <maintainers@users.noreply.c-seed-6f6488f1.example>")
set(ZORVEKA_DEBIAN_DIR ${PROJECT_SOURCE_DIR}/packaging/debian)

# Each Debian package carries the copyright file and the changelog in its own
# documentation folder; the plain `cmake --install` leaves them out.
file(MAKE_DIRECTORY ${PROJECT_BINARY_DIR}/debian)
execute_process(
  COMMAND gzip -9 -n -c ${ZORVEKA_DEBIAN_DIR}/changelog
  OUTPUT_FILE ${PROJECT_BINARY_DIR}/debian/changelog.gz
  COMMAND_ERROR_IS_FATAL ANY)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ZORVEKA_DEBIAN_DIR}/changelog)
foreach(component_package IN ITEMS "runtime;libzorveka1" "development;libzorveka-dev" "tools;zorveka-tools")
  list(GET component_package 0 component)
  list(GET component_package 1 package)
  install(FILES ${ZORVEKA_DEBIAN_DIR}/copyright ${PROJECT_BINARY_DIR}/debian/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()
# The development package's docs: the README, the release notes, the docs
# pages with their pictures, and the example hosts' sources (the build's
# own files that test them, CMake files and check_* scripts, stay out), so
# that the README's and the pages' links to one another and to the examples
# hold.
set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/libzorveka-dev)
install(FILES README.md CHANGELOG.md DESTINATION ${doc_dir} COMPONENT development EXCLUDE_FROM_ALL)
install(DIRECTORY docs/ DESTINATION ${doc_dir}/docs COMPONENT development EXCLUDE_FROM_ALL
  FILES_MATCHING PATTERN "*.md" PATTERN "*.svg")
install(DIRECTORY examples/ DESTINATION ${doc_dir}/examples COMPONENT development EXCLUDE_FROM_ALL
  PATTERN "CMakeLists.txt" EXCLUDE PATTERN "*.cmake" EXCLUDE PATTERN "check_*" EXCLUDE)

# lintian's pedantic hardening-no-fortify-functions: the library calls no
# function that _FORTIFY_SOURCE could check. Its copies and OS reads and
# writes all go to a heap buffer or to the caller's value, whose sizes the
# compiler cannot see, so a build with -D_FORTIFY_SOURCE=2 has the same code
# and no __*_chk call. Only the packages for /usr carry the override.
if(ZORVEKA_SYSTEM_PREFIX)
  file(WRITE ${PROJECT_BINARY_DIR}/debian/lintian-overrides
    "# No call that _FORTIFY_SOURCE checks: every copy, read and write has a size known only at run time.\n"
    "libzorveka1: hardening-no-fortify-functions\n")
  install(FILES ${PROJECT_BINARY_DIR}/debian/lintian-overrides
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME libzorveka1
    COMPONENT runtime EXCLUDE_FROM_ALL)
endif()

# The same tag for zorveka-dump where clang builds it (the arm64 packages):
# glibc 2.36's checked printf family needs GCC's __builtin_va_arg_pack,
# which clang lacks, so clang's snprintf stays unchecked, and the command's
# other checkable calls (memcpy) have sizes known only at run time. GCC's
# build calls __snprintf_chk and needs no override.
if(ZORVEKA_SYSTEM_PREFIX AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  file(WRITE ${PROJECT_BINARY_DIR}/debian/lintian-overrides-tools
    "# clang cannot check glibc's printf family; the other checkable calls have run-time sizes.\n"
    "zorveka-tools: hardening-no-fortify-functions\n")
  install(FILES ${PROJECT_BINARY_DIR}/debian/lintian-overrides-tools
    DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME zorveka-tools
    COMPONENT tools EXCLUDE_FROM_ALL)
endif()

# The symbols file: every exported name, present since the first version.
file(STRINGS ${PROJECT_SOURCE_DIR}/exports/exported_names.txt exported_names)
set(symbols "libZORVEKA.so.${PROJECT_VERSION_MAJOR} libzorveka1 #MINVER#\n* Build-Depends-Package: libzorveka-dev\n")
foreach(name IN LISTS exported_names)
  string(APPEND symbols " ${name}@Base 1.0.0\n")
endforeach()
file(WRITE ${PROJECT_BINARY_DIR}/debian/symbols "${symbols}")
file(WRITE ${PROJECT_BINARY_DIR}/debian/triggers "activate-noawait ldconfig\n")

set(CPACK_PACKAGE_NAME zorveka)
set(CPACK_PACKAGE_VENDOR "${ZORVEKA_VENDOR}")
set(CPACK_PACKAGE_CONTACT "${ZORVEKA_MAINTAINER}")
# The license: its text for installers that show one, its SPDX identifier
# for package formats with a license field; Debian's is the copyright file.
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RPM_PACKAGE_LICENSE ${ZORVEKA_LICENSE})
set(CPACK_STRIP_FILES ON)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_SOURCE_DIR}/cmake/cpack_project_config.cmake)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb_drop_ldconfig_scripts.cmake)
set(CPACK_GENERATOR DEB)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development tools)

set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "read and write headerless binary files one value per call
ZORVEKA is a small shared library with fifteen flat C functions that read
and write binary files one scalar value per call: bytes, 16- and 32-bit
integers, singles and doubles, as little-endian images with nothing between
them. Any host that can load a library and call functions by name can use it.
.
This package holds the shared library.")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "read and write binary files one value per call - development files
ZORVEKA is a small shared library with fifteen flat C functions that read
and write binary files one scalar value per call: bytes, 16- and 32-bit
integers, singles and doubles, as little-endian images with nothing between
them. Any host that can load a library and call functions by name can use it.
.
This package holds the header, the CMake package (ZORVEKA::zorveka), the
pkg-config file, the manual pages (zorveka(3) and one per function), the
docs and the example hosts.")
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION "look inside headerless binary files read with ZORVEKA
ZORVEKA is a small shared library with fifteen flat C functions that read
and write binary files one scalar value per call: bytes, 16- and 32-bit
integers, singles and doubles, as little-endian images with nothing between
them.
.
This package holds zorveka-dump, which prints the records of such a file,
read through the library, as a table, CSV or a NumPy .npy file, warns of a
layout that does not fit the data, and guesses the layout of a file.")
set(CPACK_COMPONENT_TOOLS_DEPENDS runtime)

set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${ZORVEKA_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE zorveka)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# libzorveka-dev depends on exactly its own version of libzorveka1.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME libzorveka1)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# dpkg-shlibdeps finds what the library needs; the shlibs and symbols files
# let it find what a package built against the library needs.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
  ${PROJECT_BINARY_DIR}/debian/symbols ${PROJECT_BINARY_DIR}/debian/triggers)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libzorveka-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
# Programs stay out of the library package, which must be installable
# beside the next SONAME's, and out of the -dev package, which a user of
# the command has no need of: a package of their own, named after the
# source as Debian names a library's tools. libzorveka1 of its own version
# comes from the component dependency; dpkg-shlibdeps cannot run on the
# command (libZORVEKA.so.1 is built here, in no installed package), so
# cmake/cpack_project_config.cmake reads what it needs of glibc and libgcc_s
# from its symbol versions.
set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME zorveka-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
set(CPACK_ZORVEKA_DUMP ${PROJECT_BINARY_DIR}/zorveka-dump)
find_program(CPACK_ZORVEKA_OBJDUMP NAMES objdump)

include(CPack)
