#!/usr/bin/env bash
# Lists the .tar.gz and checks that it is the tree of the two Debian packages
# (the same files under the same names, byte for byte, links included) below
# one top folder, with LICENSE at the top.
#
# ARCH, the packages' Debian architecture, is this machine's unless given.
#
# usage: tarball_matches_debs.sh DIST VERSION SOURCE WORK_DIR [ARCH]
set -euo pipefail
dist=$1 version=$2 source=$3 work=$4 arch=${5:-$(dpkg --print-architecture)}
top=zorveka-$version-linux-$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_CPU 2>/dev/null)
tarball="$dist/$top.tar.gz"
rm -rf "$work"
mkdir -p "$work/debs" "$work/tarball"

echo "== $(basename "$tarball")"
tar -tvzf "$tarball"
tar -xzf "$tarball" -C "$work/tarball"
[ "$(ls -A "$work/tarball")" = "$top" ] || { echo "FAILED: more than the folder $top at the top" >&2; exit 1; }
cmp "$work/tarball/$top/LICENSE" "$source/LICENSE" || { echo "FAILED: LICENSE" >&2; exit 1; }
rm "$work/tarball/$top/LICENSE"
for deb in "$dist"/libzorveka*_"$version"_"$arch".deb; do
  dpkg-deb -x "$deb" "$work/debs"
done
# diff -r compares link targets and file contents, and names what is on one side only.
diff -r --no-dereference "$work/debs/usr" "$work/tarball/$top"
echo "the tarball holds the tree of both packages and LICENSE"
