#!/usr/bin/env bash
# Builds a consumer against a Windows zip as a Windows developer would and,
# when a wine is given (wine64, or 32-bit wine for i686), runs it beside
# bin/ZORVEKA.dll:
#   mingw        tests/install/consumer/consumer.c, gcc of mingw-w64, lib/libZORVEKA.dll.a
#   msvc         msvc_consumer.c, clang for *-windows-msvc and lld-link, lib/ZORVEKA.lib
#   cmake-mingw  tests/install/consumer, configured with the project's mingw-w64
#                toolchain file and the unzipped folder in CMAKE_PREFIX_PATH,
#                which must find the zip's CMake package (lib/cmake/ZORVEKA)
#   cmake-mingw-usual-toolchain
#                the same with a toolchain file of the usual kind, which
#                confines package searches to mingw-w64's root, and the one
#                line the docs give for it: -DZORVEKA_DIR=<folder>/lib/cmake/ZORVEKA
#   cmake-msvc   msvc_cmake_consumer/, configured for clang *-windows-msvc and
#                lld-link with the zip's CMake package, which must give ZORVEKA.lib
# Either way the program must import from ZORVEKA.dll only names the DLL
# exports (a 32-bit import library that kept the C underscore would make the
# program fail to load), and print what the consumer prints on success.
#
# usage: windows_consumer.sh ZIP ARCH mingw|msvc|cmake-mingw|cmake-mingw-usual-toolchain|cmake-msvc
#            SOURCE WORK_DIR [WINE WINEPREFIX]
set -euo pipefail
zip=$1 arch=$2 toolchain=$3 source=$4 work=$5 wine=${6:-} wineprefix=${7:-}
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
  cmake-mingw | cmake-mingw-usual-toolchain)
    if [ "$toolchain" = cmake-mingw ]; then
      where=(-DCMAKE_TOOLCHAIN_FILE="$source/cmake/mingw-w64-$arch.cmake" -DCMAKE_PREFIX_PATH="$work")
    else
      cat >"$work/toolchain.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR $arch)
set(CMAKE_C_COMPILER $arch-w64-mingw32-gcc)
set(CMAKE_FIND_ROOT_PATH /usr/$arch-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN
      where=(-DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" -DZORVEKA_DIR="$work/lib/cmake/ZORVEKA")
    fi
    cmake -S "$source/tests/install/consumer" -B "$work/build" -DCMAKE_BUILD_TYPE=Release "${where[@]}" \
      >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
    grep -qx "ZORVEKA_DIR:[A-Z]*=$work/lib/cmake/ZORVEKA" "$work/build/CMakeCache.txt" ||
      fail "find_package found another ZORVEKA: $(grep ZORVEKA_DIR "$work/build/CMakeCache.txt")"
    cmake --build "$work/build" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
    cp "$work/build/consumer.exe" "$exe"
    ;;
  cmake-msvc)
    "$source/tests/kernel32_import_library.sh" "$arch" "$work/kernel32.lib"
    # No C runtime or SDK: compiler checks stop at a static library, and
    # none of the default Windows libraries is linked.
    cmake -S "$here/msvc_cmake_consumer" -B "$work/build" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_SYSTEM_PROCESSOR="$arch" -DCMAKE_C_COMPILER=clang-14 \
      -DCMAKE_C_COMPILER_TARGET="$arch-pc-windows-msvc" -DCMAKE_LINKER=lld-link \
      -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_C_STANDARD_LIBRARIES= \
      -DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY -DKERNEL32_LIB="$work/kernel32.lib" \
      -DZORVEKA_DIR="$work/lib/cmake/ZORVEKA" >"$work/configure.log" || { cat "$work/configure.log"; exit 1; }
    cmake --build "$work/build" >"$work/build.log" || { cat "$work/build.log"; exit 1; }
    grep -q "lib/ZORVEKA.lib" "$work/build/CMakeFiles/consumer.dir/linkLibs.rsp" ||
      fail "the CMake package did not give lib/ZORVEKA.lib: $(cat "$work/build/CMakeFiles/consumer.dir/linkLibs.rsp")"
    cp "$work/build/consumer.exe" "$exe"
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

if [ -z "$wine" ]; then
  echo "$arch $toolchain consumer links (no wine to run it)"
  exit 0
fi
# wine_run.sh runs it once more if wine ends before it could say a word.
status=0
output=$(cd "$work/bin" && WINEPREFIX="$wineprefix" WINEDEBUG=-all WINELOADER="$wine" \
  "$source/tests/wine_run.sh" "$wine" consumer.exe 2>"$work/stderr" | tr -d '\r') || status=$?
errors=$(tr -d '\r' <"$work/stderr")
[ "$status" -eq 0 ] || fail "consumer.exe failed (exit status $status)${errors:+: $errors}"
[ "$output" = "$expected" ] || fail "consumer.exe printed '$output', expected '$expected'${errors:+ (stderr: $errors)}"
[ -z "$errors" ] || echo "$errors"
echo "$arch $toolchain consumer under $(basename "$wine"): $output"
