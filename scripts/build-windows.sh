#!/usr/bin/env bash
# Builds ZORVEKA.dll for 32-bit (i686) and 64-bit (x86_64) Windows in
# Release with Debian's mingw-w64, and prints where the DLLs are.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" package

for arch in i686 x86_64; do
  build="$root/build/windows-$arch"
  cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-$arch.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DZORVEKA_BUILD_TESTS=OFF -DZORVEKA_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" >/dev/null
  echo "$arch: $build/ZORVEKA.dll (import libraries $build/libZORVEKA.dll.a, $build/ZORVEKA.lib)"
done
