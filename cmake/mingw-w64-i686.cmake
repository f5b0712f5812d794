# 32-bit Windows (PE32, i386) with Debian's mingw-w64. This machine cannot
# run its programs, so the build only checks the DLL's image.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(ZORVEKA_MINGW_TRIPLET i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
