#!/usr/bin/env bash
# Unpacks the two Debian packages into a scratch root, as dpkg would install
# them under /, and builds and runs consumers against the unpacked /usr with
# find_package and with pkg-config (tests/install/consume_prefix.sh).
#
# For another architecture ARCH, the consumers are built with C_COMPILER
# (with its target) and TOOLCHAIN_FILE and run under EMULATOR (see
# consume_prefix.sh).
#
# usage: deb_consumers.sh DIST VERSION SOURCE WORK_DIR CMAKE C_COMPILER [ARCH TOOLCHAIN_FILE EMULATOR...]
set -euo pipefail
dist=$1 version=$2 source=$3 work=$4 cmake=$5 cc=$6 arch=${7:-$(dpkg --print-architecture)}
rm -rf "$work"
mkdir -p "$work/root"
for deb in "$dist"/libzorveka*_"$version"_"$arch".deb; do
  echo "unpacking $(basename "$deb")"
  dpkg-deb -x "$deb" "$work/root"
done
# zorveka.pc names /usr, where dpkg puts the files: pkg-config reaches the
# scratch root as its sysroot, and keeps the flags for the folders it would
# leave out as the system's own (deb_contents.sh checks those flags).
export PKG_CONFIG_SYSROOT_DIR="$work/root" PKG_CONFIG_ALLOW_SYSTEM_CFLAGS=1 PKG_CONFIG_ALLOW_SYSTEM_LIBS=1
"$source/tests/install/consume_prefix.sh" "$work/root/usr" "$work" \
  "lib/$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)" "$cmake" "$cc" "${@:8}"
