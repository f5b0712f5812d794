# Shared part of the mingw-w64 toolchain files: set ZORVEKA_MINGW_TRIPLET and
# CMAKE_SYSTEM_PROCESSOR, then include this file.
#
# Debian's default mingw-w64 compilers use the win32 thread model, whose
# libstdc++ has no std::thread or std::mutex; the tests need both, so the
# build uses the posix variants. The DLL itself links libgcc and libstdc++
# statically and uses none of their thread support, so it imports nothing
# from the posix runtime (the export check verifies its imports).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_C_COMPILER ${ZORVEKA_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZORVEKA_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZORVEKA_MINGW_TRIPLET}-windres)
# Headers, libraries and packages come from mingw-w64's root alone, and from
# the folders named in CMAKE_PREFIX_PATH (an unzipped ZORVEKA for Windows,
# say), which hold Windows files too: each is a root of its own, searched
# as it is.
set(CMAKE_FIND_ROOT_PATH /usr/${ZORVEKA_MINGW_TRIPLET} ${CMAKE_PREFIX_PATH})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
