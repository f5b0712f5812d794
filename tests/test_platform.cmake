# How the tests are built and run on the build's target platform: the native
# build uses the system's GoogleTest; a build for another platform (Windows
# through mingw-w64, 32-bit Linux) compiles GoogleTest from its sources and
# runs every test program through CMAKE_CROSSCOMPILING_EMULATOR.

# Test sources named *_posix_test.cpp or *_win32_test.cpp belong to one
# platform (ZORVEKA_PLATFORM, set with the library's sources).
if(WIN32)
  set(ZORVEKA_OTHER_PLATFORM posix)
else()
  set(ZORVEKA_OTHER_PLATFORM win32)
endif()

if(CMAKE_CROSSCOMPILING)
  set(ZORVEKA_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest's sources")
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  add_subdirectory(${ZORVEKA_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
else()
  find_package(GTest REQUIRED)
endif()

if(WIN32)
  # Test programs carry their C++ and thread runtimes, so wine needs no DLL
  # but ZORVEKA.dll to run them.
  add_link_options(-static)
endif()

# A program the tests start must itself go through the emulator; its command
# prefix, as one space-separated string.
list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " ZORVEKA_EXIT_HOST_LAUNCHER)

# Marks Windows test programs that print before they can fail: under wine
# their tests run through wine_run.sh, which runs one once more when wine
# ended before the program could say a word.
function(zorveka_prints_before_failing)
  if(WIN32 AND ZORVEKA_WINE_RUN)
    set_target_properties(${ARGN} PROPERTIES CROSSCOMPILING_EMULATOR "${ZORVEKA_WINE_RUN}")
  endif()
endfunction()

# Under wine every test program needs the wine server, started once for the
# run with its output away from CTest's pipes (a server that holds them makes
# each test wait for its exit, or CTest hang) and stopped after the last test.
# Then a canary program: if wine (or the emulator under 32-bit wine) cannot
# run it, no test runs, rather than each failing for a reason not its own.
if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(ZORVEKA_WINE_RUN ${CMAKE_CURRENT_SOURCE_DIR}/wine_run.sh ${CMAKE_CROSSCOMPILING_EMULATOR}
    CACHE INTERNAL "The command prefix of a Windows test program that prints before it can fail")
  set(session ${CMAKE_CURRENT_SOURCE_DIR}/wine_session.sh)
  add_test(NAME wine_session_start COMMAND sh ${session} start ${ZORVEKA_WINEPREFIX} ${ZORVEKA_WINE_LOADER} ${ZORVEKA_WINEARCH})
  add_test(NAME wine_session_stop COMMAND sh ${session} stop ${ZORVEKA_WINEPREFIX} ${ZORVEKA_WINE_LOADER} ${ZORVEKA_WINEARCH})
  add_executable(zorveka_wine_canary ${CMAKE_CURRENT_SOURCE_DIR}/wine_canary_win32.c)
  zorveka_prints_before_failing(zorveka_wine_canary)
  math(EXPR pointer_bits "8 * ${CMAKE_SIZEOF_VOID_P}")
  add_test(NAME wine_runs_a_canary_program COMMAND zorveka_wine_canary)
  set_tests_properties(wine_runs_a_canary_program PROPERTIES DEPENDS wine_session_start TIMEOUT 60
    PASS_REGULAR_EXPRESSION "wine canary: ${pointer_bits}-bit Windows program ran")
  set_tests_properties(wine_session_start wine_runs_a_canary_program PROPERTIES FIXTURES_SETUP wine_session)
  set_tests_properties(wine_session_stop PROPERTIES FIXTURES_CLEANUP wine_session)
endif()

# Marks tests that run a program of the build's target platform.
function(zorveka_needs_emulator)
  if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
    set_tests_properties(${ARGN} PROPERTIES FIXTURES_REQUIRED wine_session)
  endif()
endfunction()

# Registers every GoogleTest case of target as a CTest test, with an
# optional TIMEOUT in seconds. Under wine the cases are found in the sources,
# since listing them by running the program at build time would start a wine
# server outside the session.
function(zorveka_add_gtests target)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "")
  zorveka_prints_before_failing(${target})
  if(WIN32)
    gtest_add_tests(TARGET ${target} TEST_LIST cases)
    set_tests_properties(${cases} PROPERTIES SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
    if(arg_TIMEOUT)
      set_tests_properties(${cases} PROPERTIES TIMEOUT ${arg_TIMEOUT})
    endif()
    zorveka_needs_emulator(${cases})
  elseif(arg_TIMEOUT)
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT ${arg_TIMEOUT})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
