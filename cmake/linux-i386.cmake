# 32-bit x86 Linux (-m32, g++-multilib). This machine's kernel runs no 32-bit
# code, so programs run under qemu-i386 with the machine's own root as the
# 32-bit library root: the static qemu-i386 10 that scripts/fetch_qemu_i386.sh
# puts in the cache (scripts/deps.sh test fetches it), since Debian 12's own
# 7.2 loses the x87 registers across signal handlers (tests/x87_signal_probe.c
# shows it); without it, the one on PATH.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER gcc)
set(CMAKE_CXX_COMPILER g++)
set(CMAKE_C_FLAGS_INIT -m32)
set(CMAKE_CXX_FLAGS_INIT -m32)
set(CMAKE_EXE_LINKER_FLAGS_INIT -m32)
set(CMAKE_SHARED_LINKER_FLAGS_INIT -m32)
set(CMAKE_MODULE_LINKER_FLAGS_INIT -m32)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
if(DEFINED ENV{ZORVEKA_CACHE})
  set(zorveka_cache $ENV{ZORVEKA_CACHE})
else()
  set(zorveka_cache /var/cache/zorveka)
endif()
find_program(ZORVEKA_QEMU_I386 qemu-i386 PATHS ${zorveka_cache} NO_DEFAULT_PATH)
find_program(ZORVEKA_QEMU_I386 qemu-i386)
if(ZORVEKA_QEMU_I386)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZORVEKA_QEMU_I386} -L /)
endif()
