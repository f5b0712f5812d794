#!/usr/bin/env bash
# Builds the Python packages of the binding into DIST_DIR, offline, with
# Debian's python3 and its pip, setuptools and wheel:
#   zorveka-<version>-<python>-<abi>-<platform>.whl  the package, its compiled
#       core, and the library (stripped) and zorveka-dump from BUILD_DIR
#       inside the package (found before any system copy). A core kept to the stable ABI makes it cp38-abi3:
#       one wheel for every CPython from 3.8. Its platform is the manylinux
#       level that the glibc symbol versions of the library and the core
#       require, read from the binaries in the wheel (manylinux_2_N_<arch>);
#   zorveka-<version>.tar.gz  the source, for users who have the library
#       installed: pip builds the compiled core, the package finds the
#       library through the system loader.
#
# usage: scripts/wheel.sh BUILD_DIR DIST_DIR
#   BUILD_DIR: a CMake build tree of ZORVEKA (Release) with libZORVEKA.so.1
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BUILD_DIR DIST_DIR" >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
python=${ZORVEKA_WHEEL_PYTHON:-/usr/bin/python3}
build=$(cd "$1" && pwd)
mkdir -p "$2"
dist=$(cd "$2" && pwd)
library="$build/libZORVEKA.so.1"
[ -f "$library" ] || { echo "$library not found: build ZORVEKA in $build first" >&2; exit 1; }
# The package's version must be the project's.
version=$("$root/scripts/project_version.sh")
package_version=$(sed -n 's/^__version__ = "\([^"]*\)".*/\1/p' "$root/bindings/python/zorveka/__init__.py")
[ "$version" = "$package_version" ] ||
  { echo "zorveka.__version__ is '$package_version', the project's version $version" >&2; exit 1; }

# Builds from a copy, so that setuptools' build/ and egg-info stay out of
# the source tree.
stage() {
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$dir"
  cp -R "$root/bindings/python/"{pyproject.toml,setup.py,MANIFEST.in,README.md,src,zorveka} "$dir/"
  find "$dir" -name __pycache__ -prune -exec rm -rf {} +
  if [ -f "$root/LICENSE" ]; then cp "$root/LICENSE" "$dir/"; fi
}

pip_quiet=(--quiet --disable-pip-version-check --no-index --no-deps --no-build-isolation)

stage "$build/wheel/source"
(cd "$build/wheel/source" && "$python" setup.py --quiet sdist --dist-dir "$dist")

stage "$build/wheel/binary"
cp -L "$library" "$build/wheel/binary/zorveka/libZORVEKA.so.1"  # the file, not the link
# Stripped as the Debian package's copy is (cmake/install.cmake), with the
# build's own strip, which knows its target.
strip=$(sed -n 's/^CMAKE_STRIP:FILEPATH=//p' "$build/CMakeCache.txt")
"${strip:-strip}" --remove-section=.comment "$build/wheel/binary/zorveka/libZORVEKA.so.1"
# zorveka-dump, which dump() and python -m zorveka dump run, installed (so
# stripped and without the build tree's run path) into the package beside
# the library.
rm -rf "$build/wheel/tools"
cmake --install "$build" --component tools --strip --prefix "$build/wheel/tools" >/dev/null
[ -x "$build/wheel/tools/bin/zorveka-dump" ] || { echo "no zorveka-dump in $build" >&2; exit 1; }
cp "$build/wheel/tools/bin/zorveka-dump" "$build/wheel/binary/zorveka/zorveka-dump"
rm -rf "$build/wheel/built" "$build/wheel/unpacked"
"$python" -m pip wheel "${pip_quiet[@]}" --wheel-dir "$build/wheel/built" "$build/wheel/binary"
"$python" -m wheel unpack --dest "$build/wheel/unpacked" "$build/wheel/built"/zorveka-*.whl >/dev/null
unpacked=$(echo "$build/wheel/unpacked"/zorveka-*)
chmod 755 "$unpacked/zorveka/zorveka-dump"  # wheel unpack drops the mode; pip installs it from the zip
# The compiled core, which pip builds with Python's own flags (-g among
# them), is stripped the same way.
for core in "$unpacked"/zorveka/_core*.so; do
  if [ -f "$core" ]; then "${strip:-strip}" --remove-section=.comment "$core"; fi
done
"$root/scripts/manylinux_tag.sh" "$unpacked"
"$python" -m wheel pack --dest-dir "$dist" "$unpacked" >/dev/null
ls -1 "$dist"/zorveka-*
