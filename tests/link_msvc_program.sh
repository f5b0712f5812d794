#!/usr/bin/env bash
# Builds a Windows program for Microsoft's ABI without its C runtime or SDK,
# as this machine can: clang for *-windows-msvc compiles one C file with
# FLAGS, and lld-link links it against an import library of ZORVEKA.dll and
# one of the few kernel32 functions such programs call
# (kernel32_import_library.sh). The program starts at consumer_start.
#
# usage: link_msvc_program.sh ARCH SOURCE INCLUDE_DIR ZORVEKA_LIB OUT_EXE [FLAGS...]
set -euo pipefail
arch=$1 source=$2 include=$3 import_library=$4 exe=$5
shift 5
work="$exe.parts"
mkdir -p "$work"
"$(dirname "$0")/kernel32_import_library.sh" "$arch" "$work/kernel32.lib"
clang-14 -target "$arch-pc-windows-msvc" -ffreestanding -O1 -Wall -Wextra -Werror -I "$include" "$@" \
  -c "$source" -o "$work/program.obj"
lld-link -nologo -nodefaultlib -entry:consumer_start -subsystem:console \
  "$work/program.obj" "$import_library" "$work/kernel32.lib" -out:"$exe"
