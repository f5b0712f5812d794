# 64-bit ARM Linux, cross-built with clang and Debian's arm64 cross packages
# (libc6-dev-arm64-cross, libstdc++-12-dev-arm64-cross,
# binutils-aarch64-linux-gnu), which, unlike Debian's aarch64 g++, can be
# installed beside gcc-multilib. Programs run under qemu-aarch64 (user mode),
# with the cross packages' root as the arm64 library root. The machine needs
# no arm64 architecture in dpkg: with libc6:arm64 installed, the machine's
# ld.so.cache would name its C library, which does not match the cross
# packages' loader.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER clang-14)
set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_C_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_CXX_COMPILER_TARGET aarch64-linux-gnu)
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(ZORVEKA_AARCH64_ROOT /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${ZORVEKA_AARCH64_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Packages also outside the root: a consumer finds an unpacked ZORVEKA
# through CMAKE_PREFIX_PATH.
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# clang's driver, unlike Debian's gcc, links every library it is given:
# without this the library would need libstdc++, libm and libgcc_s for nothing.
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT -Wl,--as-needed)
endforeach()
find_program(ZORVEKA_QEMU_AARCH64 qemu-aarch64)
if(ZORVEKA_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${ZORVEKA_QEMU_AARCH64} -L ${ZORVEKA_AARCH64_ROOT})
endif()
# Debian's CPython 3.11 for arm64, unpacked by scripts/fetch_arm64_root.sh:
# its headers build the binding's compiled core, and the tests that load the
# binding run it under the emulator, with its own root as the library root.
if(DEFINED ENV{ZORVEKA_CACHE})
  set(zorveka_arm64_root $ENV{ZORVEKA_CACHE}/arm64/root)
else()
  set(zorveka_arm64_root /var/cache/zorveka/arm64/root)
endif()
if(EXISTS ${zorveka_arm64_root}/usr/include/aarch64-linux-gnu/python3.11/pyconfig.h)
  # Debian's pyconfig.h includes the one of the compiler's target.
  set(ZORVEKA_TARGET_PYTHON_INCLUDE_DIRS
    ${zorveka_arm64_root}/usr/include/python3.11 ${zorveka_arm64_root}/usr/include)
endif()
if(ZORVEKA_QEMU_AARCH64 AND EXISTS ${zorveka_arm64_root}/usr/bin/python3.11)
  set(ZORVEKA_TARGET_PYTHON
    ${ZORVEKA_QEMU_AARCH64} -L ${zorveka_arm64_root} ${zorveka_arm64_root}/usr/bin/python3.11)
endif()
