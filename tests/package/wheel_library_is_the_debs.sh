#!/usr/bin/env bash
# The wheel's zorveka/libZORVEKA.so.1 must be the library of libzorveka1,
# byte for byte: built once, stripped the same way (no symbol table, no
# debugging information, no .comment section); its compiled core must be
# stripped too.
#
# ARCH, the Debian architecture of the packages and the wheel, is this
# machine's unless given.
#
# usage: wheel_library_is_the_debs.sh DIST VERSION WORK_DIR [ARCH]
set -euo pipefail
dist=$1 version=$2 work=$3 arch=${4:-$(dpkg --print-architecture)}
rm -rf "$work"
mkdir -p "$work/deb"
wheel=$(echo "$dist"/zorveka-"$version"-*_"$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_CPU 2>/dev/null)".whl)
unzip -q "$wheel" 'zorveka/*.so*' -d "$work/wheel"
dpkg-deb -x "$dist/libzorveka1_${version}_$arch.deb" "$work/deb"
from_deb=$(find "$work/deb" -name "libZORVEKA.so.$version" -type f)
ls -l "$work/wheel/zorveka/libZORVEKA.so.1" "$from_deb"
file "$work/wheel/zorveka/libZORVEKA.so.1"
cmp "$work/wheel/zorveka/libZORVEKA.so.1" "$from_deb" ||
  { echo "FAILED: the wheel's library is not the Debian package's" >&2; exit 1; }
for core in "$work"/wheel/zorveka/_core*.so; do
  ls -l "$core"
  if readelf -S "$core" | grep -E '\.(symtab|debug_[a-z]+|comment) '; then
    echo "FAILED: $(basename "$core") is not stripped" >&2
    exit 1
  fi
done
echo "the wheel carries the library of libzorveka1, stripped the same way, and a stripped core"
