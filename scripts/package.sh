#!/usr/bin/env bash
# Builds what a user installs, into dist/: the Debian packages libzorveka1,
# libzorveka-dev and zorveka-tools (CPack, from a Release build for /usr) with
# a .tar.gz of the same tree, a zip per Windows architecture (the DLLs and
# zorveka-dump.exe of scripts/build-windows.sh, stripped, with their debugging information, import
# libraries for mingw-w64 and for Microsoft's linker, the CMake package and
# the docs), and the Python wheel.
#
# usage: scripts/package.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" test
dist="$root/dist"
version=$("$root/scripts/project_version.sh")
# Zip entries carry the time of the last commit, so the same sources give the same zips.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)}
rm -rf "$dist"
mkdir -p "$dist"

# Linux: the library as Debian installs it, under /usr.
build="$root/build/package"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DZORVEKA_BUILD_TESTS=OFF -DZORVEKA_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null
rm -rf "$build/cpack"
(cd "$build" && cpack -G DEB -B "$build/cpack" >"$build/cpack.log" 2>&1) || {
  cat "$build/cpack.log"
  exit 1
}
cp "$build"/cpack/*.deb "$dist/"
# The tarball: the tree of both packages below /usr, with LICENSE at its top.
top=zorveka-$version-linux-$(uname -m)
rm -rf "$build/tarball"
mkdir -p "$build/tarball/root"
for deb in "$build"/cpack/*.deb; do
  dpkg-deb -x "$deb" "$build/tarball/root"
done
mv "$build/tarball/root/usr" "$build/tarball/$top"
cp "$root/LICENSE" "$build/tarball/$top/"
tar -C "$build/tarball" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" -cf - "$top" |
  gzip -9 -n >"$dist/$top.tar.gz"

# Windows: the DLLs as scripts/build-windows.sh builds them, stripped, with
# their debugging information beside them; the import libraries, the CMake
# package of the build's install, the docs; text files with Windows line ends.
"$root/scripts/build-windows.sh" >/dev/null
for arch in i686 x86_64; do
  case $arch in
    i686) platform="32-bit Windows (i686)" ;;
    x86_64) platform="64-bit Windows (x86_64)" ;;
  esac
  windows_build="$root/build/windows-$arch"
  stage="$root/build/package/windows-$arch"
  rm -rf "$stage" "$stage-install"
  mkdir -p "$stage/bin" "$stage/lib" "$stage/include" "$stage/docs"
  cp "$windows_build/ZORVEKA.dll" "$stage/bin/"
  "$root/scripts/split-debug-info.sh" "$arch-w64-mingw32-objcopy" "$stage/bin/ZORVEKA.dll"
  # zorveka-dump.exe beside the DLL it loads, stripped the same way.
  cp "$windows_build/zorveka-dump.exe" "$stage/bin/"
  "$root/scripts/split-debug-info.sh" "$arch-w64-mingw32-objcopy" "$stage/bin/zorveka-dump.exe"
  cp "$windows_build/libZORVEKA.dll.a" "$windows_build/ZORVEKA.lib" "$root/exports/ZORVEKA.def" "$stage/lib/"
  cmake --install "$windows_build" --component development --prefix "$stage-install" >/dev/null
  cp -r "$stage-install/lib/cmake" "$stage/lib/"
  cp "$root/include/zorveka.h" "$stage/include/"
  cp "$root/docs/hosts.md" "$root/docs/windows.md" "$root/docs/dump.md" "$stage/docs/"
  cp "$root/LICENSE" "$stage/"
  sed -e "s/@VERSION@/$version/" -e "s/@PLATFORM@/$platform/" \
    "$root/packaging/windows/README.txt" >"$stage/README.txt"
  find "$stage" -type f ! -name '*.dll' ! -name '*.exe' ! -name '*.debug' ! -name '*.lib' ! -name '*.a' \
    -exec sed -i 's/$/\r/' {} +
  find "$stage" -exec touch -h -d "@$epoch" {} +
  zip_file="$dist/zorveka-$version-windows-$arch.zip"
  (cd "$stage" && find . -type f | LC_ALL=C sort | sed 's|^\./||' | TZ=UTC zip -q -X -D "$zip_file" -@)
done

# Python: the wheel, carrying the library of the Linux build, and the source package.
"$root/scripts/wheel.sh" "$build" "$dist"

echo "dist/:"
find "$dist" -maxdepth 1 -type f -printf '  %10s  %f\n' | sort -k2
