#!/usr/bin/env bash
# Puts a small 64-bit ARM Debian root at $ZORVEKA_CACHE/arm64 (default
# /var/cache/zorveka/arm64), unpacked from bookworm's arm64 packages and never
# installed, for what the cross packages (libc6-dev-arm64-cross and its kin)
# lack:
#   root/      Debian's CPython 3.11 for arm64 with what it needs to run
#              (python3.11-minimal, libpython3.11-stdlib and their
#              dependencies, libc6 included), run under qemu-aarch64 -L root;
#              and libpython3.11-dev's headers, whose pyconfig.h is the only
#              one of CPython's headers that differs between architectures.
#   libc6/     the libc6 package's files and control (dpkg-deb -R), whose
#              symbols file gives dpkg-shlibdeps the C library dependency of an
#              arm64 package, as libc6:arm64 installed would.
# The packages come with a private apt configuration (scripts/private_apt.sh).
# A second run finds the root and does nothing; deleting the folder makes the
# next run fetch it again.
set -euo pipefail
cache=${ZORVEKA_CACHE:-/var/cache/zorveka}/arm64
root="$cache/root"
[ -x "$root/usr/bin/python3.11" ] && [ -f "$cache/libc6/DEBIAN/symbols" ] && exit 0

# shellcheck source=scripts/private_apt.sh
. "$(dirname "$0")/private_apt.sh"
private_apt "$cache/apt" arm64 bookworm bookworm-updates
archives="$cache/apt/cache/archives"
# The interpreter with its dependencies, resolved as on an empty arm64
# machine; the headers alone (their dependencies are for building with them).
apt-get "${apt_options[@]}" install --download-only --no-remove -y --no-install-recommends \
  python3.11-minimal libpython3.11-stdlib >/dev/null
(cd "$archives" && apt-get "${apt_options[@]}" download libpython3.11-dev >/dev/null)

rm -rf "$root.new" "$cache/libc6.new"
mkdir -p "$root.new"
for deb in "$archives"/*_arm64.deb "$archives"/*_all.deb; do
  [ -f "$deb" ] || continue
  dpkg-deb -x "$deb" "$root.new"
done
dpkg-deb -R "$(echo "$archives"/libc6_*_arm64.deb)" "$cache/libc6.new"
[ -x "$root.new/usr/bin/python3.11" ] || { echo "no usr/bin/python3.11 in the unpacked packages" >&2; exit 1; }
rm -rf "$root" "$cache/libc6"
mv "$root.new" "$root"
mv "$cache/libc6.new" "$cache/libc6"
echo "arm64 root at $root: $(ls "$archives"/*.deb | wc -l) packages, $(du -sh "$root" | cut -f1)"
