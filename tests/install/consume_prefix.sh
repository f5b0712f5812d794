#!/usr/bin/env bash
# Builds and runs a small consumer against ZORVEKA installed under a prefix:
# the library's SONAME links, find_package (and the refusal of another major
# version), and pkg-config with the run path the package gives; and man
# finds the manual pages there, the .so pages of a group included.
#
# For another platform, C_COMPILER is the compiler command with its target
# (e.g. "clang-14 --target=aarch64-linux-gnu"), TOOLCHAIN_FILE the CMake
# toolchain of the consumer's build, and the consumers run under EMULATOR.
#
# usage: consume_prefix.sh PREFIX WORK_DIR LIBDIR CMAKE C_COMPILER [TOOLCHAIN_FILE [EMULATOR...]]
set -euo pipefail
prefix=$1 work=$2 libdir=$3 cmake=$4
read -ra cc <<<"$5"
toolchain=${6:-}
emulator=("${@:7}")
here=$(cd "$(dirname "$0")" && pwd)
expected="consumer read 42 and 2.5"
mkdir -p "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
check_output() {
  [ "$2" = "$expected" ] || fail "$1 printed '$2', expected '$expected'"
  echo "$1: $2"
}
needs_soname() {
  readelf -d "$1" | grep -q 'NEEDED.*\[libZORVEKA\.so\.1\]' || fail "$1 does not need libZORVEKA.so.1"
}
# Runs a consumer in the work folder, under the emulator if there is one.
run_consumer() {
  (cd "$work" && "${emulator[@]}" "$@")
}
if [ -n "$toolchain" ]; then
  compiler=(-DCMAKE_TOOLCHAIN_FILE="$toolchain")
else
  compiler=(-DCMAKE_C_COMPILER="${cc[0]}")
fi

# The library with its SONAME links.
[ "$(readlink "$prefix/$libdir/libZORVEKA.so")" = libZORVEKA.so.1 ] || fail "libZORVEKA.so link"
[ -f "$prefix/$libdir/$(readlink "$prefix/$libdir/libZORVEKA.so.1")" ] || fail "libZORVEKA.so.1 link"
readelf -d "$prefix/$libdir/libZORVEKA.so.1" | grep -q 'SONAME.*\[libZORVEKA\.so\.1\]' || fail "SONAME"

# find_package, asking for a compatible version.
"$cmake" -S "$here/consumer" -B "$work/with-cmake" -DCMAKE_PREFIX_PATH="$prefix" \
  "${compiler[@]}" >"$work/with-cmake.log" 2>&1 || { cat "$work/with-cmake.log"; fail "configure"; }
"$cmake" --build "$work/with-cmake" >>"$work/with-cmake.log" 2>&1 || { cat "$work/with-cmake.log"; fail "build"; }
needs_soname "$work/with-cmake/consumer"
check_output find_package "$(run_consumer "$work/with-cmake/consumer" cmake.bin)"

# An incompatible major version must be refused.
if "$cmake" -S "$here/consumer" -B "$work/with-cmake-2" -DCMAKE_PREFIX_PATH="$prefix" \
  "${compiler[@]}" -DZORVEKA_WANTED_VERSION=2.0 >"$work/with-cmake-2.log" 2>&1; then
  fail "find_package(ZORVEKA 2.0) accepted version 1"
fi
echo "find_package: version 2.0 refused"

# pkg-config, with the run path taken from the package; for another
# platform, the package's folder alone (PKG_CONFIG_LIBDIR), so that no .pc
# file of this machine's can answer.
export PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
[ -z "$toolchain" ] || export PKG_CONFIG_LIBDIR="$PKG_CONFIG_PATH"
# shellcheck disable=SC2046 # the flags are meant to be split
"${cc[@]}" -o "$work/with-pkg-config" "$here/consumer/consumer.c" $(pkg-config --cflags --libs zorveka) \
  -Wl,-rpath,"$(pkg-config --variable=libdir zorveka)"
needs_soname "$work/with-pkg-config"
check_output pkg-config "$(run_consumer "$work/with-pkg-config" pkg-config.bin)"

# man, searching the prefix's manual alone, finds every function's page.
export MANPATH="$prefix/share/man"
page=$(man -w OpenRead) || fail "man -w OpenRead found nothing in $MANPATH"
[ "$page" = "$prefix/share/man/man3/OpenRead.3.gz" ] || fail "man -w OpenRead: $page"
for name in zorveka ReadDoubleAsFloat GetFloatVal WriteFloatAsDouble Close; do
  man -P cat "$name" 2>/dev/null | grep -q "$name" || fail "man $name shows no page that names $name"
done
echo "man: $page, and the pages of zorveka and a .so page of each group"
