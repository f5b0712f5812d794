#!/usr/bin/env bash
# Lists the .tar.gz and checks that it holds the files of the Debian
# packages below one top folder, with LICENSE at the top: the same names
# and bytes, links included, except that the library's folder is lib/ (not
# Debian's multiarch folder), that what only dpkg reads (lintian's
# overrides) stays out, and that zorveka.pc and the CMake package, which
# find the tree from where they are, name no absolute folder.
#
# ARCH, the packages' Debian architecture, is this machine's unless given.
#
# usage: tarball_matches_debs.sh DIST VERSION SOURCE WORK_DIR [ARCH]
set -euo pipefail
dist=$1 version=$2 source=$3 work=$4 arch=${5:-$(dpkg --print-architecture)}
top=zorveka-$version-linux-$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_CPU 2>/dev/null)
tarball="$dist/$top.tar.gz"
multiarch=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
fail() { echo "FAILED: $*" >&2; exit 1; }
rm -rf "$work"
mkdir -p "$work/debs" "$work/tarball"

echo "== $(basename "$tarball")"
tar -tvzf "$tarball"
tar -xzf "$tarball" -C "$work/tarball"
[ "$(ls -A "$work/tarball")" = "$top" ] || fail "more than the folder $top at the top"
tree="$work/tarball/$top"
cmp "$tree/LICENSE" "$source/LICENSE" || fail "LICENSE"
rm "$tree/LICENSE"
for deb in "$dist"/libzorveka*_"$version"_"$arch".deb "$dist"/zorveka-tools_"$version"_"$arch".deb; do
  dpkg-deb -x "$deb" "$work/debs"
done
# The packages' tree as the tarball lays it out.
expected="$work/debs/usr"
mv "$expected/lib/$multiarch"/* "$expected/lib/"
rmdir "$expected/lib/$multiarch"
rm -r "$expected/share/lintian"

# The files made for their place: present on both sides, relative in the tarball.
generated="lib/pkgconfig/zorveka.pc lib/cmake/ZORVEKA/ZORVEKAConfig.cmake
lib/cmake/ZORVEKA/ZORVEKATargets.cmake lib/cmake/ZORVEKA/ZORVEKATargets-release.cmake"
for file in $generated; do
  [ -f "$expected/$file" ] || fail "the packages hold no $file"
  [ -f "$tree/$file" ] || fail "the tarball holds no $file"
  if grep -n -e '/usr' -e "$source" -e "$HOME" "$tree/$file"; then
    fail "$file of the tarball names an absolute folder"
  fi
  rm "$expected/$file" "$tree/$file"
done
grep -qx 'prefix=${pcfiledir}/../..' <(tar -xzOf "$tarball" "$top/lib/pkgconfig/zorveka.pc") ||
  fail "the tarball's zorveka.pc does not find its prefix from its own folder"
# diff -r compares link targets and file contents, and names what is on one side only.
diff -r --no-dereference "$expected" "$tree"
echo "the tarball holds the files of both packages, the library in lib/, and LICENSE"
