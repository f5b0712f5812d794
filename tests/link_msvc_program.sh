#!/usr/bin/env bash
# Builds a Windows program for Microsoft's ABI without its C runtime or SDK,
# as this machine can: clang for *-windows-msvc compiles one C file with
# FLAGS, and lld-link links it against an import library of ZORVEKA.dll and
# a kernel32 import library of the few functions such programs call (made
# here by llvm-dlltool; stdcall @n names on i686). The program starts at
# consumer_start.
#
# usage: link_msvc_program.sh ARCH SOURCE INCLUDE_DIR ZORVEKA_LIB OUT_EXE [FLAGS...]
set -euo pipefail
arch=$1 source=$2 include=$3 import_library=$4 exe=$5
shift 5
work="$exe.parts"
mkdir -p "$work"
if [ "$arch" = i686 ]; then
  machine=i386 calls=(ExitProcess@4 GetProcAddress@8 GetStdHandle@4 LoadLibraryA@4 WriteFile@20)
else
  machine=i386:x86-64 calls=(ExitProcess GetProcAddress GetStdHandle LoadLibraryA WriteFile)
fi
printf 'LIBRARY KERNEL32.dll\nEXPORTS\n%s\n' "${calls[@]}" >"$work/kernel32.def"
llvm-dlltool -m "$machine" -k -d "$work/kernel32.def" -l "$work/kernel32.lib"
clang-14 -target "$arch-pc-windows-msvc" -ffreestanding -O1 -Wall -Wextra -Werror -I "$include" "$@" \
  -c "$source" -o "$work/program.obj"
lld-link -nologo -nodefaultlib -entry:consumer_start -subsystem:console \
  "$work/program.obj" "$import_library" "$work/kernel32.lib" -out:"$exe"
