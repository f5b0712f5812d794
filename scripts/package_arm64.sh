# Sourced by scripts/package.sh after its own Linux packages: the same Linux
# packages for 64-bit ARM, cross-built on this machine with clang
# (cmake/linux-aarch64.cmake), into dist/:
#   libzorveka1_<version>_arm64.deb, libzorveka-dev_<version>_arm64.deb and
#       zorveka-<version>-linux-aarch64.tar.gz (package.sh's linux_packages),
#       the library in /usr/lib/aarch64-linux-gnu;
#   zorveka-<version>-cp38-abi3-manylinux_2_N_aarch64.whl (scripts/wheel.sh),
#       its compiled core cross-built against Debian's arm64 pyconfig.h.
# What the cross packages lack comes from scripts/fetch_arm64_root.sh (run by
# scripts/deps.sh): the libc6 package of arm64, whose symbols file gives
# dpkg-shlibdeps the library's dependency on the C library as libc6:arm64
# installed would (this machine need not have the arm64 architecture), and
# CPython's arm64 headers.
arm64_root=${ZORVEKA_CACHE:-/var/cache/zorveka}/arm64
arm64_build="$root/build/package-arm64"

# CPack's dpkg-shlibdeps looks for arm64 libraries (DEB_HOST_ARCH) and finds
# libc.so.6 in the libc6 package's tree, whose DEBIAN/symbols it then reads.
(
  export DEB_HOST_ARCH=arm64
  linux_packages "$arm64_build" aarch64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/linux-aarch64.cmake" \
    -DCPACK_DEBIAN_PACKAGE_ARCHITECTURE=arm64 \
    -DCPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS="$arm64_root/libc6/lib/aarch64-linux-gnu"
)

# The wheel: setuptools, run by this machine's Python, compiles the core with
# clang for the target, against CPython's headers (the same for every
# architecture but pyconfig.h, which Debian's picks by the compiler's
# target), and tags it linux-aarch64 before scripts/manylinux_tag.sh; the
# source package that wheel.sh also makes is the one already in dist/.
arm64_compiler="clang-14 --target=aarch64-linux-gnu"
CC=$arm64_compiler LDSHARED="$arm64_compiler -shared -Wl,--as-needed" CPPFLAGS="-I$arm64_root/root/usr/include" \
  _PYTHON_HOST_PLATFORM=linux-aarch64 "$root/scripts/wheel.sh" "$arm64_build" "$arm64_build/wheel-dist" >/dev/null
cp "$arm64_build/wheel-dist"/zorveka-"$version"-*_aarch64.whl "$dist/"
