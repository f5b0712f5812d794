#!/usr/bin/env bash
# Builds what a user installs, into dist/: the Debian packages libzorveka1,
# libzorveka-dev and zorveka-tools (CPack, from a Release build for /usr) and
# a .tar.gz of the same files for an install anywhere; a zip per Windows
# architecture (the DLLs and zorveka-dump.exe of scripts/build-windows.sh,
# stripped, with their debugging information, import libraries for
# mingw-w64 and for Microsoft's linker, the CMake package and the docs); and
# the Python wheel. Then the same Linux packages for 64-bit ARM
# (scripts/package_arm64.sh).
#
# It installs only the Debian packages that packaging needs (scripts/deps.sh
# package names them when it installs any) and never removes one.
#
# usage: scripts/package.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" package
dist="$root/dist"
version=$("$root/scripts/project_version.sh")
# Archive entries carry the time of the last commit, so the same sources give the same archives.
epoch=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || echo 315532800)}
rm -rf "$dist"
mkdir -p "$dist"

# Configures and builds a Release tree of the library alone in $1, with the
# CMake options that follow.
release_build() {
  local build=$1
  shift
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORVEKA_BUILD_TESTS=OFF \
    -DZORVEKA_BUILD_EXAMPLES=OFF "$@" >/dev/null
  cmake --build "$build" -j "$(nproc)" >/dev/null
}

# Writes the folder $2 of the folder $1 into the .tar.gz $3, the same bytes
# for the same files.
write_tar_gz() {
  tar -C "$1" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" -cf - "$2" |
    gzip -9 -n >"$3"
}

# Linux packages for one machine, MACHINE as uname -m names it:
#   the .debs, from a Release build for /usr in BUILD, and
#   zorveka-VERSION-linux-MACHINE.tar.gz, the files of the packages from a
#   build of the same sources for a relocatable tree (BUILD-relocatable):
#   the library in lib/ (no multiarch folder, which only Debian's tools
#   search), a zorveka.pc and a CMake package that find the tree from where
#   they are, and LICENSE at its top.
# usage: linux_packages BUILD MACHINE [CMAKE_OPTION...], the options for
# both builds (a toolchain file, say).
linux_packages() {
  local build=$1 machine=$2
  shift 2
  release_build "$build" -DCMAKE_INSTALL_PREFIX=/usr "$@"
  rm -rf "$build/cpack"
  (cd "$build" && cpack -G DEB -B "$build/cpack" >"$build/cpack.log" 2>&1) || {
    cat "$build/cpack.log"
    exit 1
  }
  cp "$build"/cpack/*.deb "$dist/"

  local relocatable="$build-relocatable" top=zorveka-$version-linux-$machine component
  release_build "$relocatable" -DCMAKE_INSTALL_LIBDIR=lib "$@"
  rm -rf "$relocatable/tarball"
  for component in runtime development tools; do
    cmake --install "$relocatable" --strip --component "$component" --prefix "$relocatable/tarball/$top" >/dev/null
  done
  cp "$root/LICENSE" "$relocatable/tarball/$top/"
  write_tar_gz "$relocatable/tarball" "$top" "$dist/$top.tar.gz"
}

# The docs pages a Windows developer reads, and the pages they link to, as
# names in docs/: the zips carry them with the example hosts, and every
# path and link of theirs resolves inside the zip (tests/package checks).
windows_docs() {
  local pages=(windows.md hosts.md c.md design.md file-format.md) linked i=0
  while [ $i -lt ${#pages[@]} ]; do
    for linked in $(grep -o '](\([a-z-]*\.md\)' "$root/docs/${pages[$i]}" | sed 's/^](//'); do
      if [[ " ${pages[*]} " != *" $linked "* ]] && [ -f "$root/docs/$linked" ]; then
        pages+=("$linked")
      fi
    done
    i=$((i + 1))
  done
  printf '%s\n' "${pages[@]}"
}

# The example hosts' sources, without the build's files that test them
# (CMake files, check_* scripts), as paths below examples/.
example_sources() {
  (cd "$root/examples" && find . -type f ! -name CMakeLists.txt ! -name '*.cmake' ! -name 'check_*' |
    sed 's|^\./||' | LC_ALL=C sort)
}

# The zip for 32-bit (i686) or 64-bit (x86_64) Windows: the DLL as
# scripts/build-windows.sh built it, stripped, with its debugging
# information beside it; the import libraries, the CMake package of the
# build's install, the docs and the example hosts; text files with Windows
# line ends.
# usage: windows_zip ARCH
windows_zip() {
  local arch=$1 platform
  case $arch in
    i686) platform="32-bit Windows (i686)" ;;
    x86_64) platform="64-bit Windows (x86_64)" ;;
  esac
  local windows_build="$root/build/windows-$arch"
  local stage="$root/build/package/windows-$arch"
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
  local page
  for page in $(windows_docs); do
    cp "$root/docs/$page" "$stage/docs/"
  done
  local example
  for example in $(example_sources); do
    mkdir -p "$(dirname "$stage/examples/$example")"
    cp "$root/examples/$example" "$stage/examples/$example"
  done
  cp "$root/LICENSE" "$stage/"
  sed -e "s/@VERSION@/$version/" -e "s/@PLATFORM@/$platform/" \
    "$root/packaging/windows/README.txt" >"$stage/README.txt"
  find "$stage" -type f ! -name '*.dll' ! -name '*.exe' ! -name '*.debug' ! -name '*.lib' ! -name '*.a' \
    -exec sed -i 's/$/\r/' {} +
  find "$stage" -exec touch -h -d "@$epoch" {} +
  local zip_file="$dist/zorveka-$version-windows-$arch.zip"
  (cd "$stage" && find . -type f | LC_ALL=C sort | sed 's|^\./||' | TZ=UTC zip -q -X -D "$zip_file" -@)
}

# Linux: this machine's packages.
linux_packages "$root/build/package" "$(uname -m)"

# Windows: the DLLs of scripts/build-windows.sh.
"$root/scripts/build-windows.sh" >/dev/null
for arch in i686 x86_64; do
  windows_zip "$arch"
done

# Python: the wheel, carrying the library of the Linux build, and the source package.
"$root/scripts/wheel.sh" "$root/build/package" "$dist"

# 64-bit ARM Linux, cross-built: the .deb pair, the tarball and the wheel.
# shellcheck source=scripts/package_arm64.sh
. "$root/scripts/package_arm64.sh"

echo "dist/:"
find "$dist" -maxdepth 1 -type f -printf '  %10s  %f\n' | sort -k2
