#!/usr/bin/env bash
# Lists the three Debian packages and checks them: exactly the expected files,
# the SONAME link, the control fields (the dependencies dpkg-shlibdeps found,
# the -dev and tools packages' exact version of the library), the shlibs, symbols and
# ldconfig trigger of the library package and no maintainer script, the
# copyright file, the docs, examples and manual pages as in the sources, and
# a zorveka.pc whose flags name no system folder.
#
# ARCH, the packages' Debian architecture, is this machine's unless given.
#
# usage: deb_contents.sh DIST VERSION SOURCE [ARCH]
set -euo pipefail
dist=$1 version=$2 source=$3 arch=${4:-$(dpkg --print-architecture)}
multiarch=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
runtime="$dist/libzorveka1_${version}_$arch.deb"
development="$dist/libzorveka-dev_${version}_$arch.deb"
tools="$dist/zorveka-tools_${version}_$arch.deb"
failures=0
fail() { echo "FAILED: $*" >&2; failures=$((failures + 1)); }

# Every entry but folders, as "path" or "path -> target".
entries() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ { $1 = $2 = $3 = $4 = $5 = ""; sub(/^ +\.\//, ""); print }' | sort; }
expect_entries() {
  local deb=$1 expected
  expected=$(sed '/^$/d' | sort)
  echo "== $(basename "$deb")"
  dpkg-deb -c "$deb"
  diff <(echo "$expected") <(entries "$deb") >/dev/null ||
    fail "$(basename "$deb") holds other files:"$'\n'"$(diff <(echo "$expected") <(entries "$deb"))"
}
field() { dpkg-deb -f "$1" "$2"; }
expect_field() {
  local actual
  actual=$(field "$1" "$2")
  [[ $actual =~ ^$3$ ]] || fail "$(basename "$1") $2: '$actual', expected /$3/"
}

expect_entries "$runtime" <<LIST
usr/lib/$multiarch/libZORVEKA.so.1 -> libZORVEKA.so.$version
usr/lib/$multiarch/libZORVEKA.so.$version
usr/share/doc/libzorveka1/changelog.gz
usr/share/doc/libzorveka1/copyright
usr/share/lintian/overrides/libzorveka1
LIST
# The docs of the sources: the README, the release notes, docs/ and the
# example hosts without the build's files that test them.
doc=usr/share/doc/libzorveka-dev
doc_sources=$(cd "$source" && {
  echo README.md
  echo CHANGELOG.md
  find docs -type f \( -name '*.md' -o -name '*.svg' \)
  find examples -type f ! -name CMakeLists.txt ! -name '*.cmake' ! -name 'check_*'
} | LC_ALL=C sort)
man_pages=$(cd "$source/man" && ls -1 -- *.3)
expect_entries "$development" <<LIST
usr/include/zorveka.h
usr/lib/$multiarch/cmake/ZORVEKA/ZORVEKAConfig.cmake
usr/lib/$multiarch/cmake/ZORVEKA/ZORVEKAConfigVersion.cmake
usr/lib/$multiarch/cmake/ZORVEKA/ZORVEKATargets-release.cmake
usr/lib/$multiarch/cmake/ZORVEKA/ZORVEKATargets.cmake
usr/lib/$multiarch/libZORVEKA.so -> libZORVEKA.so.1
usr/lib/$multiarch/pkgconfig/zorveka.pc
$doc/changelog.gz
$doc/copyright
$(sed "s|^|$doc/|" <<<"$doc_sources")
$(sed 's|^\(.*\)$|usr/share/man/man3/\1.gz|' <<<"$man_pages")
LIST

# clang builds the arm64 packages, whose command carries a lintian override
# (cmake/package.cmake says why).
tools_override=""
[ "$arch" = arm64 ] && tools_override=usr/share/lintian/overrides/zorveka-tools
expect_entries "$tools" <<LIST
usr/bin/zorveka-dump
usr/share/doc/zorveka-tools/changelog.gz
usr/share/doc/zorveka-tools/copyright
$tools_override
usr/share/man/man1/zorveka-dump.1.gz
LIST

expect_field "$runtime" Package libzorveka1
expect_field "$runtime" Architecture "$arch"
expect_field "$development" Architecture "$arch"
expect_field "$runtime" Version "$version"
expect_field "$runtime" Section libs
expect_field "$runtime" Depends '(.+, )?libc6 \(>= [0-9.]+\)(, .+)?'
expect_field "$development" Package libzorveka-dev
expect_field "$development" Section libdevel
expect_field "$development" Depends "libzorveka1 \\(= $version\\)"
expect_field "$tools" Package zorveka-tools
expect_field "$tools" Section utils
expect_field "$tools" Depends "(.+, )?libzorveka1 \\(= $version\\)(, .+)?"
expect_field "$tools" Depends '(.+, )?libc6 \(>= [0-9.]+\)(, .+)?'

echo "== control of $(basename "$runtime")"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
control=$scratch/control
dpkg-deb -e "$runtime" "$control"
head -n 3 "$control/shlibs" "$control/symbols" "$control/triggers"
grep -qx "libZORVEKA 1 libzorveka1 (>= $version)" "$control/shlibs" || fail "shlibs"
grep -qx 'activate-noawait ldconfig' "$control/triggers" || fail "no ldconfig trigger"
# The trigger runs ldconfig; a maintainer script that runs it too is one Debian does not want.
for script in preinst postinst prerm postrm; do
  [ ! -e "$control/$script" ] || fail "$(basename "$runtime") has a $script"
done
diff <(sed -n 's/^ \([A-Za-z0-9]*\)@Base .*/\1/p' "$control/symbols") "$source/exports/exported_names.txt" ||
  fail "the symbols file does not list exactly the exported names"

for deb in "$runtime" "$development" "$tools"; do
  package=$(field "$deb" Package)
  dpkg-deb --fsys-tarfile "$deb" | tar -xO "./usr/share/doc/$package/copyright" |
    cmp -s - "$source/packaging/debian/copyright" || fail "$package: copyright file"
done
dpkg-deb --fsys-tarfile "$development" | tar -xO "./usr/lib/$multiarch/pkgconfig/zorveka.pc" |
  grep -qx 'License: MIT' || fail "zorveka.pc names no license"
dpkg-deb --fsys-tarfile "$development" | tar -xO "./usr/lib/$multiarch/cmake/ZORVEKA/ZORVEKAConfig.cmake" |
  grep -qx 'set(ZORVEKA_LICENSE "MIT")' || fail "the CMake package names no license"

# The docs and the manual pages hold the sources' bytes.
dpkg-deb -x "$development" "$scratch/root"
while read -r file; do
  cmp -s "$scratch/root/$doc/$file" "$source/$file" || fail "$doc/$file differs from the sources' $file"
done <<<"$doc_sources"
while read -r page; do
  gzip -dc "$scratch/root/usr/share/man/man3/$page.gz" | cmp -s - "$source/man/$page" ||
    fail "man3/$page.gz is not the sources' man/$page"
done <<<"$man_pages"

# A system's zorveka.pc: /usr/include and the multiarch library folder are
# the compiler's own, so pkg-config gives no -I and no -L.
# For another architecture, that architecture's folder stands for the
# system's, as its own pkg-config has it.
[ "$arch" = "$(dpkg --print-architecture)" ] ||
  export PKG_CONFIG_SYSTEM_LIBRARY_PATH=/usr/lib/$multiarch:/usr/lib:/lib/$multiarch:/lib
flags=$(PKG_CONFIG_PATH="$scratch/root/usr/lib/$multiarch/pkgconfig" pkg-config --cflags --libs zorveka | sed "s/ *$//")
echo "pkg-config --cflags --libs zorveka: $flags"
[ "$flags" = "-lZORVEKA" ] || fail "zorveka.pc gives '$flags', expected -lZORVEKA alone"

[ "$failures" -eq 0 ] || exit 1
echo "both packages hold what they should"
