#!/usr/bin/env bash
# Unpacks the .tar.gz into a scratch folder, moves the tree elsewhere, and
# builds and runs consumers against it as the README says
# (tests/install/consume_prefix.sh: find_package with CMAKE_PREFIX_PATH,
# pkg-config with PKG_CONFIG_PATH and the library's folder as the program's
# run path, man with MANPATH). Then once more with find_package on a
# distribution without multiarch, whose CMake searches no lib/<multiarch>
# folder (a consumer project that forgets CMAKE_LIBRARY_ARCHITECTURE).
#
# usage: tarball_consumers.sh DIST VERSION SOURCE WORK_DIR CMAKE C_COMPILER
set -euo pipefail
dist=$1 version=$2 source=$3 work=$4 cmake=$5 cc=$6
here=$(cd "$(dirname "$0")" && pwd)
top=zorveka-$version-linux-$(uname -m)
expected="consumer read 42 and 2.5"
fail() { echo "FAILED: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/unpacked"
tar -xzf "$dist/$top.tar.gz" -C "$work/unpacked"
mv "$work/unpacked/$top" "$work/$top"
tree="$work/$top"

"$source/tests/install/consume_prefix.sh" "$tree" "$work" lib "$cmake" "$cc"

"$cmake" -S "$source/tests/install/consumer" -B "$work/without-multiarch" -DCMAKE_PREFIX_PATH="$tree" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_PROJECT_INCLUDE="$here/without_multiarch.cmake" \
  >"$work/without-multiarch.log" 2>&1 || { cat "$work/without-multiarch.log"; fail "configure without multiarch"; }
grep -q "CMAKE_LIBRARY_ARCHITECTURE is empty" "$work/without-multiarch.log" || fail "multiarch still on"
"$cmake" --build "$work/without-multiarch" >>"$work/without-multiarch.log" 2>&1 ||
  { cat "$work/without-multiarch.log"; fail "build without multiarch"; }
output=$(cd "$work" && "$work/without-multiarch/consumer" no-multiarch.bin)
[ "$output" = "$expected" ] || fail "the consumer without multiarch printed '$output'"
echo "find_package without multiarch: $output"
