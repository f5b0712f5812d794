#!/usr/bin/env bash
# Builds and runs every test of the project, one build tree per
# configuration under build/, and fails if any of them fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" test
jobs=$(nproc)

# Configures, builds and runs the CTest suite of one build tree.
run_suite() {
  local name=$1
  shift
  local build="$root/build/$name"
  echo "== $name"
  cmake -S "$root" -B "$build" "$@" >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
}

run_suite native -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The Windows DLLs built with mingw-w64: the whole suite for x86_64 under
# wine64, and for i686 (which this machine cannot run) the check of the DLL's
# image; then the whole suite as 32-bit Linux code under qemu-i386.
run_suite win64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVEKA_BUILD_EXAMPLES=OFF
run_suite win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZORVEKA_BUILD_EXAMPLES=OFF
run_suite m32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-i386.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo
