#!/usr/bin/env bash
# Reads the version resource of a zip's bin/ZORVEKA.dll through Windows' own
# version API (GetFileVersionInfo, VerQueryValue) under wine (wine64 for
# x86_64, 32-bit wine for i686), with version_info_probe.c, and fails unless it finds VERSION, the product
# name and the license: the same facts version_resource.py reads from the
# bytes, by another reader.
#
# usage: version_info_under_wine.sh ZIP ARCH VERSION LICENSE WORK_DIR WINE WINEPREFIX
set -euo pipefail
zip=$1 arch=$2 version=$3 license=$4 work=$5 wine=$6 wineprefix=$7
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$work"
mkdir -p "$work"
unzip -q "$zip" bin/ZORVEKA.dll -d "$work"
"$arch-w64-mingw32-gcc" -O1 -Wall -Wextra -Werror "$here/version_info_probe.c" -lversion \
  -o "$work/bin/version_info_probe.exe"
output=$(cd "$work/bin" && WINEPREFIX="$wineprefix" WINEDEBUG=-all WINELOADER="$wine" \
  "$here/../wine_run.sh" "$wine" version_info_probe.exe ZORVEKA.dll FileVersion ProductVersion ProductName License |
  tr -d '\r')
echo "$output"
expected="fixed: file $version.0, product $version.0
FileVersion: $version
ProductVersion: $version
ProductName: ZORVEKA
License: $license"
if [ "$output" != "$expected" ]; then
  echo "FAILED: expected" >&2
  echo "$expected" >&2
  exit 1
fi
