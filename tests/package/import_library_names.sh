#!/usr/bin/env bash
# Checks lib/ZORVEKA.lib of a Windows zip, the import library for Microsoft's
# linker: for the architecture's machine, and for each exported function the
# two symbols that linker looks for, with the C name decoration of the
# architecture (i686 cdecl: _Name and __imp__Name; x86_64: Name and
# __imp_Name), and nothing else but the import descriptors.
#
# usage: import_library_names.sh ZIP ARCH EXPORT_LIST WORK_DIR
set -euo pipefail
zip=$1 arch=$2 export_list=$3 work=$4
case $arch in
  i686) prefix=_ format=COFF-i386 ;;
  x86_64) prefix='' format=COFF-x86-64 ;;
  *) echo "unknown architecture $arch" >&2; exit 2 ;;
esac
rm -rf "$work"
mkdir -p "$work"
unzip -q "$zip" lib/ZORVEKA.lib -d "$work"
lib="$work/lib/ZORVEKA.lib"

echo "== lib/ZORVEKA.lib ($arch)"
llvm-nm "$lib" | grep -E "ReadInt32|IMPORT_DESCRIPTOR"
formats=$(llvm-readobj "$lib" | sed -n 's/^Format: //p' | LC_ALL=C sort -u | tr '\n' ' ')
[ "$formats" = "$(printf '%s\n' "$format" COFF-import-file | LC_ALL=C sort | tr '\n' ' ')" ] ||
  { echo "FAILED: member formats $formats, expected $format and COFF-import-file" >&2; exit 1; }

expected=$( (
  echo "__IMPORT_DESCRIPTOR_ZORVEKA"
  echo "__NULL_IMPORT_DESCRIPTOR"
  printf '\177ZORVEKA_NULL_THUNK_DATA\n'
  while read -r name; do
    echo "$prefix$name"
    echo "__imp_$prefix$name"
  done <"$export_list"
) | LC_ALL=C sort)
defined=$(llvm-nm --defined-only --format=just-symbols "$lib" | grep -v '^\.idata\|^$\|:$' | LC_ALL=C sort)
if [ "$defined" != "$expected" ]; then
  echo "FAILED: symbols of ZORVEKA.lib:" >&2
  diff <(echo "$expected") <(echo "$defined") | cat -v >&2
  exit 1
fi
echo "ZORVEKA.lib ($format) defines ${prefix}Name and __imp_${prefix}Name for all $(wc -l <"$export_list") functions"
