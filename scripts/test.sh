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

# Builds the fuzz targets with clang and runs each for a short while from its
# committed seed corpus; inputs it finds, and the reproducer of a failure,
# stay in the build tree.
run_fuzzers() {
  local build="$root/build/fuzz"
  echo "== fuzz"
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DZORVEKA_BUILD_FUZZERS=ON \
    -DZORVEKA_SANITIZE=fuzzer-no-link,address,undefined >/dev/null
  cmake --build "$build" -j "$jobs" --target zorveka_model_fuzzer zorveka_conversion_fuzzer >/dev/null
  local target fuzzer artifacts reproducer
  for target in model conversion; do
    fuzzer="$build/fuzz/zorveka_${target}_fuzzer"
    artifacts="$build/artifacts/$target/"
    mkdir -p "$build/found/$target" "$artifacts"
    if ! "$fuzzer" -max_total_time=30 -max_len=512 -print_final_stats=1 -artifact_prefix="$artifacts" \
      "$build/found/$target" "$root/fuzz/corpus/$target" >"$build/$target.log" 2>&1; then
      tail -n 60 "$build/$target.log"
      reproducer=$(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$build/$target.log" | tail -n 1)
      echo "$target fuzzer failed; reproducer: ${reproducer:-none written}"
      echo "replay: $fuzzer ${reproducer:-<input>}"
      echo "once fixed, add the reproducer to fuzz/corpus/$target/ with a one-line reason in the commit"
      return 1
    fi
    echo "$target fuzzer: $(grep -E '^Done' "$build/$target.log")"
  done
}

run_suite native -DCMAKE_BUILD_TYPE=RelWithDebInfo
run_suite asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVEKA_SANITIZE=address,undefined
run_suite tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVEKA_SANITIZE=thread
run_fuzzers

# The Windows DLLs built with mingw-w64: the whole suite for x86_64 under
# wine64, and for i686 (which this machine cannot run) the check of the DLL's
# image; then the whole suite as 32-bit Linux code under qemu-i386.
run_suite win64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVEKA_BUILD_EXAMPLES=OFF
run_suite win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZORVEKA_BUILD_EXAMPLES=OFF
run_suite m32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-i386.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo

# What a user installs, made by scripts/package.sh, then listed, checked and
# used as its users meet it (tests/package): the zip's i686 DLL must have the
# bytes of the one the win32 suite built, and the Windows consumers run in
# the win64 suite's wine prefix. Where scripts/run_i386.sh can run 32-bit
# wine, the i686 consumers (label wine32) run under it, inside its namespace.
echo "== packages"
"$root/scripts/package.sh"
wine32=""
if [ -x "$root/scripts/run_i386.sh" ] && [ -x /usr/lib/wine/wine ] && "$root/scripts/run_i386.sh" --check; then
  wine32=/usr/lib/wine/wine
fi
cmake -S "$root/tests/package" -B "$root/build/package-tests" \
  -DZORVEKA_WINEPREFIX="$root/build/win64/wineprefix" \
  -DZORVEKA_INDEPENDENT_DLL_i686="$root/build/win32/ZORVEKA.dll" -DZORVEKA_WINE32="$wine32" >/dev/null
ctest --test-dir "$root/build/package-tests" --output-on-failure -j "$jobs" --timeout 600 -LE wine32
if [ -n "$wine32" ]; then
  "$root/scripts/run_i386.sh" ctest --test-dir "$root/build/package-tests" --output-on-failure -j "$jobs" \
    --timeout 600 -L wine32
fi
