#!/usr/bin/env bash
# Makes, with llvm-dlltool, an import library of the few kernel32 functions
# that the test programs for Microsoft's ABI call (they use no C runtime or
# SDK): stdcall names with @n on i686, plain names on x86_64.
#
# usage: kernel32_import_library.sh ARCH OUT_LIB
set -euo pipefail
arch=$1 out=$2
if [ "$arch" = i686 ]; then
  machine=i386 calls=(ExitProcess@4 GetProcAddress@8 GetStdHandle@4 LoadLibraryA@4 WriteFile@20)
else
  machine=i386:x86-64 calls=(ExitProcess GetProcAddress GetStdHandle LoadLibraryA WriteFile)
fi
printf 'LIBRARY KERNEL32.dll\nEXPORTS\n%s\n' "${calls[@]}" >"$out.def"
llvm-dlltool -m "$machine" -k -d "$out.def" -l "$out"
