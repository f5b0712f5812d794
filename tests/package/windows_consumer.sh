#!/usr/bin/env bash
# Builds a consumer against a Windows zip as a Windows developer would and,
# when a wine64 is given, runs it beside bin/ZORVEKA.dll:
#   mingw  tests/install/consumer/consumer.c, gcc of mingw-w64, lib/libZORVEKA.dll.a
#   msvc   msvc_consumer.c, clang for *-windows-msvc and lld-link, lib/ZORVEKA.lib
# Either way the program must import from ZORVEKA.dll only names the DLL
# exports (a 32-bit import library that kept the C underscore would make the
# program fail to load), and print what the consumer prints on success.
#
# usage: windows_consumer.sh ZIP ARCH mingw|msvc SOURCE WORK_DIR [WINE64 WINEPREFIX]
set -euo pipefail
zip=$1 arch=$2 toolchain=$3 source=$4 work=$5 wine64=${6:-} wineprefix=${7:-}
here=$(cd "$(dirname "$0")" && pwd)
expected="consumer read 42 and 2.5"
fail() { echo "FAILED: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work"
unzip -q "$zip" -d "$work"
exe="$work/bin/consumer.exe"
case $toolchain in
  mingw)
    "$arch-w64-mingw32-gcc" -O1 -I "$work/include" "$source/tests/install/consumer/consumer.c" \
      "$work/lib/libZORVEKA.dll.a" -o "$exe"
    ;;
  msvc)
    "$source/tests/link_msvc_program.sh" "$arch" "$here/msvc_consumer.c" "$work/include" \
      "$work/lib/ZORVEKA.lib" "$exe"
    ;;
  *) fail "unknown toolchain $toolchain" ;;
esac

# The names the program imports from ZORVEKA.dll, against the DLL's exports.
imported=$(llvm-readobj --coff-imports "$exe" |
  awk '/Name: / { dll = $2 } dll == "ZORVEKA.dll" && /Symbol: / { print $2 }' | sort)
exported=$(llvm-readobj --coff-exports "$work/bin/ZORVEKA.dll" | awk '/Name: / { print $2 }' | sort)
[ -n "$imported" ] || fail "$(basename "$exe") imports nothing from ZORVEKA.dll"
echo "imports from ZORVEKA.dll: $(echo "$imported" | tr '\n' ' ')"
unknown=$(comm -23 <(echo "$imported") <(echo "$exported"))
[ -z "$unknown" ] || fail "ZORVEKA.dll does not export: $unknown"

if [ -z "$wine64" ]; then
  echo "$arch $toolchain consumer links (no wine to run it)"
  exit 0
fi
output=$(cd "$work/bin" && WINEPREFIX="$wineprefix" WINEDEBUG=-all WINELOADER="$wine64" \
  "$wine64" consumer.exe | tr -d '\r') || fail "consumer.exe failed (exit status $?)"
[ "$output" = "$expected" ] || fail "consumer.exe printed '$output', expected '$expected'"
echo "$arch $toolchain consumer under wine64: $output"
