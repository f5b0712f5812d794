#!/usr/bin/env bash
# Builds the packages for 64-bit ARM Linux into DIST_DIR, cross-built on this
# machine with clang (cmake/linux-aarch64.cmake):
#   libzorveka1_<version>_arm64.deb, libzorveka-dev_<version>_arm64.deb
#       CPack, from a Release build for /usr with the library in
#       /usr/lib/aarch64-linux-gnu;
#   zorveka-<version>-linux-aarch64.tar.gz  the tree of both, LICENSE at its top;
#   zorveka-<version>-cp38-abi3-manylinux_2_N_aarch64.whl  scripts/wheel.sh,
#       its compiled core cross-built against Debian's arm64 pyconfig.h.
# What the cross packages lack comes from scripts/fetch_arm64_root.sh: the
# libc6:arm64 symbols file, from which dpkg-shlibdeps takes the C library
# dependency (as it would with libc6:arm64 installed, which this machine need
# not have), and CPython's arm64 headers.
#
# usage: scripts/package_arm64.sh DIST_DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 DIST_DIR" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$1"
dist=$(cd "$1" && pwd)
version=$("$root/scripts/project_version.sh")
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)}
"$root/scripts/fetch_arm64_root.sh"
arm64=${ZORVEKA_CACHE:-/var/cache/zorveka}/arm64
target=aarch64-linux-gnu

build="$root/build/package-arm64"
cmake -S "$root" -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-aarch64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_INSTALL_LIBDIR="lib/$target" \
  -DZORVEKA_BUILD_TESTS=OFF -DZORVEKA_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

# The library package's dependencies, as dpkg-shlibdeps finds them with the
# libc6 package's tree (-S) standing for the installed package.
rm -rf "$build/shlibdeps"
mkdir -p "$build/shlibdeps/debian"
: >"$build/shlibdeps/debian/control"
depends=$(cd "$build/shlibdeps" && DEB_HOST_ARCH=arm64 dpkg-shlibdeps -O -S"$arm64/libc6" \
  "$build/libZORVEKA.so.$version" 2>"$build/shlibdeps/errors" | sed -n 's/^shlibs:Depends=//p') || {
  cat "$build/shlibdeps/errors" >&2
  exit 1
}
[ -n "$depends" ] || { echo "dpkg-shlibdeps found no dependency" >&2; cat "$build/shlibdeps/errors" >&2; exit 1; }
echo "libzorveka1 (arm64) depends on: $depends"

rm -rf "$build/cpack"
(cd "$build" && cpack -G DEB -B "$build/cpack" -D CPACK_DEBIAN_PACKAGE_ARCHITECTURE=arm64 \
  -D CPACK_DEBIAN_RUNTIME_PACKAGE_SHLIBDEPS=OFF -D "CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS=$depends" \
  >"$build/cpack.log" 2>&1) || {
  cat "$build/cpack.log"
  exit 1
}
cp "$build"/cpack/*_arm64.deb "$dist/"

# The tarball: the tree of both packages below /usr, with LICENSE at its top.
"$root/scripts/debs_tarball.sh" "zorveka-$version-linux-aarch64" "$dist" "$build/tarball" "$epoch" \
  "$build"/cpack/*_arm64.deb

# The wheel: setuptools, run by this machine's Python, compiles the core with
# clang for the target, against CPython's headers (the same for every
# architecture but pyconfig.h, which Debian's picks by the compiler's target)
# and tags it for linux-aarch64; the source package it also makes is the
# one scripts/package.sh already made.
compiler="clang-14 --target=$target"
CC=$compiler LDSHARED="$compiler -shared -Wl,--as-needed" CPPFLAGS="-I$arm64/root/usr/include" \
  _PYTHON_HOST_PLATFORM=linux-aarch64 "$root/scripts/wheel.sh" "$build" "$build/wheel-dist" >/dev/null
cp "$build/wheel-dist"/zorveka-"$version"-*_aarch64.whl "$dist/"
