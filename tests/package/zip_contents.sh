#!/usr/bin/env bash
# Lists a Windows zip and checks it: exactly the expected entries, the DLL's
# image format for the architecture, LICENSE, the header and the export list
# as in the sources, a README.txt that names the platform, and, when one is
# given, the same DLL bytes as an independent build of the same sources.
#
# usage: zip_contents.sh ZIP ARCH SOURCE WORK_DIR [INDEPENDENTLY_BUILT_DLL]
set -euo pipefail
zip=$1 arch=$2 source=$3 work=$4 independent=${5:-}
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }
case $arch in
  i686) image='PE32 executable \(DLL\).*Intel 80386' platform='32-bit Windows (i686)' ;;
  x86_64) image='PE32\+ executable \(DLL\).*x86-64' platform='64-bit Windows (x86_64)' ;;
  *) echo "unknown architecture $arch" >&2; exit 2 ;;
esac

echo "== $(basename "$zip")"
unzip -l "$zip"
expected="LICENSE
README.txt
bin/ZORVEKA.dll
include/zorveka.h
lib/ZORVEKA.def
lib/ZORVEKA.lib
lib/libZORVEKA.dll.a"
listed=$(unzip -Z1 "$zip" | LC_ALL=C sort)
[ "$listed" = "$expected" ] || fail "entries:"$'\n'"$(diff <(echo "$expected") <(echo "$listed"))"

rm -rf "$work"
mkdir -p "$work"
unzip -q "$zip" -d "$work"
file -b "$work/bin/ZORVEKA.dll" | grep -Eq "$image" || fail "bin/ZORVEKA.dll: $(file -b "$work/bin/ZORVEKA.dll")"
file -b "$work/lib/libZORVEKA.dll.a" | grep -q 'ar archive' || fail "lib/libZORVEKA.dll.a is no archive"
cmp -s "$work/LICENSE" "$source/LICENSE" || fail "LICENSE differs from the sources'"
cmp -s "$work/include/zorveka.h" "$source/include/zorveka.h" || fail "include/zorveka.h differs"
cmp -s "$work/lib/ZORVEKA.def" "$source/exports/ZORVEKA.def" || fail "lib/ZORVEKA.def differs"
grep -qF "$platform" "$work/README.txt" || fail "README.txt does not name $platform"
if [ -n "$independent" ]; then
  cmp "$work/bin/ZORVEKA.dll" "$independent" || fail "bin/ZORVEKA.dll differs from $independent"
  echo "bin/ZORVEKA.dll has the bytes of $independent"
fi
[ "$failures" -eq 0 ] || exit 1
echo "$(basename "$zip") holds what it should"
