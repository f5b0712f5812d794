#!/usr/bin/env bash
# Lists a Windows zip and checks it: exactly the expected entries; the DLL's
# image format for the architecture, stripped, with a debug link to
# ZORVEKA.dll.debug beside it (name and CRC) that holds the DWARF sections;
# LICENSE, the header, the export list, the docs and the example hosts'
# sources as in the sources, with Windows line ends like every text file of
# the zip; a README.txt that names the platform; and, when one is given, the
# same DLL and debug file as an independent build of the same sources split
# the same way.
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
# The docs: the pages for Windows developers, and the other pages of docs/
# they link to (zip_docs_resolve.sh checks that nothing they name is missing).
docs=$(unzip -Z1 "$zip" | grep '^docs/' | LC_ALL=C sort)
for page in docs/windows.md docs/hosts.md docs/c.md docs/design.md docs/file-format.md; do
  grep -qx "$page" <<<"$docs" || fail "no $page"
done
for page in $docs; do
  [ -f "$source/$page" ] || fail "$page is no page of the sources' docs/"
done
# The example hosts' sources, without the build's files that test them.
examples=$(cd "$source" && find examples -type f ! -name CMakeLists.txt ! -name '*.cmake' ! -name 'check_*' |
  LC_ALL=C sort)
expected=$( (
  cat <<LIST
LICENSE
README.txt
bin/ZORVEKA.dll
bin/ZORVEKA.dll.debug
bin/zorveka-dump.exe
bin/zorveka-dump.exe.debug
$docs
$examples
include/zorveka.h
lib/ZORVEKA.def
lib/ZORVEKA.lib
lib/cmake/ZORVEKA/ZORVEKAConfig.cmake
lib/cmake/ZORVEKA/ZORVEKAConfigVersion.cmake
lib/cmake/ZORVEKA/ZORVEKATargets-release.cmake
lib/cmake/ZORVEKA/ZORVEKATargets.cmake
lib/libZORVEKA.dll.a
LIST
) | LC_ALL=C sort)
listed=$(unzip -Z1 "$zip" | LC_ALL=C sort)
[ "$listed" = "$expected" ] || fail "entries:"$'\n'"$(diff <(echo "$expected") <(echo "$listed"))"

rm -rf "$work"
mkdir -p "$work"
unzip -q "$zip" -d "$work"
file -b "$work/bin/ZORVEKA.dll" | grep -Eq "$image" || fail "bin/ZORVEKA.dll: $(file -b "$work/bin/ZORVEKA.dll")"
file -b "$work/lib/libZORVEKA.dll.a" | grep -q 'ar archive' || fail "lib/libZORVEKA.dll.a is no archive"
file -b "$work/bin/zorveka-dump.exe" | grep -Eq "${image/\\(DLL\\)/\\(console\\)}" ||
  fail "bin/zorveka-dump.exe: $(file -b "$work/bin/zorveka-dump.exe")"
# Text files: CR LF line ends only, and the sources' text.
binary='\.(dll|exe|debug|lib|a)$'
for file in $(unzip -Z1 "$zip" | grep -Ev "$binary"); do
  if grep -q $'[^\r]$' "$work/$file" || grep -q $'^$' "$work/$file"; then
    fail "$file has a line end without CR"
  fi
done
crlf() { sed 's/$/\r/' "$1"; }
for pair in LICENSE:LICENSE include/zorveka.h:include/zorveka.h lib/ZORVEKA.def:exports/ZORVEKA.def \
  $(for file in $docs $examples; do echo "$file:$file"; done); do
  cmp -s "$work/${pair%%:*}" <(crlf "$source/${pair#*:}") || fail "${pair%%:*} differs from the sources' ${pair#*:}"
done
grep -qF "$platform" "$work/README.txt" || fail "README.txt does not name $platform"

# The DLL without debugging information, linked to the file that has it.
objdump=${arch}-w64-mingw32-objdump
sections() { "$objdump" -h "$1" | awk '$1 ~ /^[0-9]+$/ { print $2 }'; }
sections "$work/bin/ZORVEKA.dll" | grep -q '^\.debug_' && fail "bin/ZORVEKA.dll keeps debug sections"
sections "$work/bin/ZORVEKA.dll.debug" | grep -q '^\.debug_info$' || fail "bin/ZORVEKA.dll.debug has no .debug_info"
"$arch-w64-mingw32-objcopy" --dump-section .gnu_debuglink="$work/debuglink" "$work/bin/ZORVEKA.dll" \
  "$work/objcopy-output" 2>/dev/null || fail "bin/ZORVEKA.dll has no .gnu_debuglink"
# The section holds the file name, zero padding to 4 bytes, and the CRC-32 of the file.
python3 - "$work/debuglink" "$work/bin/ZORVEKA.dll.debug" <<'PYTHON' ||
import sys, zlib
link, debug = (open(name, "rb").read() for name in sys.argv[1:3])
name, crc = link[:link.index(b"\0")], int.from_bytes(link[-4:], "little")
print(f"debug link: {name.decode()}, CRC-32 {crc:08x}")
sys.exit(0 if name == b"ZORVEKA.dll.debug" and crc == zlib.crc32(debug) else 1)
PYTHON
  fail "the debug link does not name ZORVEKA.dll.debug with its CRC-32"
if [ -n "$independent" ]; then
  mkdir -p "$work/independent"
  cp "$independent" "$work/independent/ZORVEKA.dll"
  "$source/scripts/split-debug-info.sh" "$arch-w64-mingw32-objcopy" "$work/independent/ZORVEKA.dll"
  cmp "$work/bin/ZORVEKA.dll" "$work/independent/ZORVEKA.dll" || fail "bin/ZORVEKA.dll differs from $independent, stripped"
  cmp "$work/bin/ZORVEKA.dll.debug" "$work/independent/ZORVEKA.dll.debug" ||
    fail "bin/ZORVEKA.dll.debug differs from the debug information of $independent"
  echo "bin/ZORVEKA.dll and its debug file have the bytes of $independent, split the same way"
fi
[ "$failures" -eq 0 ] || exit 1
echo "$(basename "$zip") holds what it should"
