# 32-bit x86 Linux (-m32, g++-multilib). This machine's kernel runs no 32-bit
# code, so programs run under qemu-i386 with the machine's own root as the
# 32-bit library root. This is Debian 12's qemu-i386 7.2, which loses a
# thread's x87 registers across a signal handler that uses them; the static
# qemu-i386 10.0 of scripts/fetch_qemu_i386.sh keeps them, but its guests
# crash when a thread is unwound through a signal frame, as every acted-on
# thread cancellation is, and the suite's cancellation tests fail there. No
# test here has a signal handler interrupt floating-point code that goes on
# afterwards; pass -DZORVEKA_QEMU_I386=... to choose another emulator.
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
find_program(ZORVEKA_QEMU_I386 qemu-i386)
if(ZORVEKA_QEMU_I386)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZORVEKA_QEMU_I386} -L /)
endif()
