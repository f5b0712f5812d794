# 64-bit Windows (PE32+, x86-64) with Debian's mingw-w64. Programs run under
# wine64, in a wine prefix of their own inside the build tree.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(ZORVEKA_MINGW_TRIPLET x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

find_program(ZORVEKA_WINE64 wine64 PATHS /usr/lib/wine NO_DEFAULT_PATH)
set(ZORVEKA_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
if(ZORVEKA_WINE64)
  set(ZORVEKA_WINE_LOADER ${ZORVEKA_WINE64})
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${ZORVEKA_WINEPREFIX} WINEDEBUG=-all WINELOADER=${ZORVEKA_WINE64} ${ZORVEKA_WINE64})
endif()
