# 32-bit Windows (PE32, i386) with Debian's mingw-w64. Programs run under
# 32-bit wine (wine32:i386), in a wine prefix of their own inside the build
# tree. Its loader is an i386 Linux program, which this machine's kernel runs
# only inside scripts/run_i386.sh: run the tests there (scripts/test.sh does).
# Without 32-bit wine the build only checks the DLL's image.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZORVEKA_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)

find_program(ZORVEKA_WINE32 wine PATHS /usr/lib/wine NO_DEFAULT_PATH)
set(ZORVEKA_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix)
# A 32-bit prefix: with wine64 installed too, 32-bit wine would otherwise
# make a 64-bit one and run the programs as 32-bit guests of it.
set(ZORVEKA_WINEARCH win32)
if(ZORVEKA_WINE32)
  set(ZORVEKA_WINE_LOADER ${ZORVEKA_WINE32})
  set(CMAKE_CROSSCOMPILING_EMULATOR
      env WINEPREFIX=${ZORVEKA_WINEPREFIX} WINEARCH=${ZORVEKA_WINEARCH} WINEDEBUG=-all WINELOADER=${ZORVEKA_WINE32} ${ZORVEKA_WINE32})
endif()
