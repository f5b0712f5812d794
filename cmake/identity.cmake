# What the project says of itself, for the build, the packages and the tests
# of the packages (tests/package).
#
# ZORVEKA_HEADER_VERSION (major.minor.patch): read from include/zorveka.h,
# where C code sees it as ZORVEKA_VERSION_MAJOR, _MINOR and _PATCH; the
# header is its one source.
file(STRINGS ${CMAKE_CURRENT_LIST_DIR}/../include/zorveka.h zorveka_version_lines
  REGEX "^#define ZORVEKA_VERSION_(MAJOR|MINOR|PATCH) +[0-9]+$")
set(ZORVEKA_HEADER_VERSION "")
foreach(part IN ITEMS MAJOR MINOR PATCH)
  set(number "")
  foreach(line IN LISTS zorveka_version_lines)
    if(line MATCHES "^#define ZORVEKA_VERSION_${part} +([0-9]+)$")
      set(number ${CMAKE_MATCH_1})
    endif()
  endforeach()
  if(number STREQUAL "")
    message(FATAL_ERROR "include/zorveka.h defines no ZORVEKA_VERSION_${part}")
  endif()
  list(APPEND ZORVEKA_HEADER_VERSION ${number})
endforeach()
list(JOIN ZORVEKA_HEADER_VERSION . ZORVEKA_HEADER_VERSION)

# The SPDX identifier of the license (LICENSE), written into the packages and
# the DLL's version resource, and who makes it.
set(ZORVEKA_LICENSE MIT)
set(ZORVEKA_VENDOR "The ZORVEKA developers")
