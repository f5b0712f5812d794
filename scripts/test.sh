#!/usr/bin/env bash
# Builds and runs every test of the project, one build tree per
# configuration under build/, and fails if any of them fails.
#
# ZORVEKA_STAGES, a space-separated list of stage names (native asan tsan
# fuzz win64 win32 m32 arm64 packages), runs only those; unset, all of them run.
# The packages stage uses what the win64 and win32 stages built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" test
jobs=$(nproc)
stages=" ${ZORVEKA_STAGES:-native asan tsan fuzz win64 win32 m32 arm64 packages} "

# Whether the stage named $1 is to run.
wanted() {
  [[ $stages == *" $1 "* ]]
}

# Configures and builds one build tree.
build_tree() {
  local build="$root/build/$1"
  shift
  cmake -S "$root" -B "$build" "$@" >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
}

# Configures, builds and runs the CTest suite of one build tree.
run_suite() {
  local name=$1
  shift
  wanted "$name" || return 0
  echo "== $name"
  build_tree "$name" "$@"
  ctest --test-dir "$root/build/$name" --output-on-failure -j "$jobs" --timeout 600
}

# The i686 DLL's suite under 32-bit wine, whose i386 loader runs inside
# scripts/run_i386.sh's namespace; where that cannot work, the reason and
# only the check of the DLL's image, which needs no emulator.
run_win32_suite() {
  wanted win32 || return 0
  echo "== win32"
  local build="$root/build/win32" started=$SECONDS reason status=0
  build_tree win32 "$@"
  reason=$("$root/scripts/run_i386.sh" --check 2>&1) || status=$?
  if [ "$status" -eq 77 ]; then
    echo "skipped: the i686 suite under 32-bit wine (${reason#run_i386.sh: })"
    ctest --test-dir "$build" --output-on-failure -R '^dll_image_'
    return
  elif [ "$status" -ne 0 ]; then
    echo "scripts/run_i386.sh --check failed (exit status $status): $reason" >&2
    return 1
  fi
  "$root/scripts/run_i386.sh" ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
  echo "win32 stage (build and suite under 32-bit wine): $((SECONDS - started)) s"
}

# Builds the fuzz targets with clang and runs each for a short while from its
# committed seed corpus; inputs it finds, and the reproducer of a failure,
# stay in the build tree.
run_fuzzers() {
  wanted fuzz || return 0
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
# wine64 and for i686 under 32-bit wine; then the whole suite as 32-bit Linux
# code under qemu-i386, and as 64-bit ARM Linux code (cross-built with clang)
# under qemu-aarch64, whose user mode runs the guest's memory accesses in
# x86's order.
run_suite win64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVEKA_BUILD_EXAMPLES=OFF
run_win32_suite -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-i686.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DZORVEKA_BUILD_EXAMPLES=OFF
run_suite m32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-i386.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo
arm64_started=$SECONDS
if wanted arm64; then
  run_suite arm64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-aarch64.cmake" -DCMAKE_BUILD_TYPE=RelWithDebInfo
  echo "arm64 stage (cross build and suite under qemu-aarch64): $((SECONDS - arm64_started)) s"
fi

# What a user installs, made by scripts/package.sh, then listed, checked and
# used as its users meet it (tests/package): the zip's i686 DLL must have the
# bytes of the one the win32 suite built, and the Windows consumers run in
# the win64 suite's wine prefix. Where scripts/run_i386.sh can run 32-bit
# wine, the i686 consumers (label wine32) run under it, inside its namespace.
wanted packages || exit 0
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
