#!/usr/bin/env bash
# Puts a static qemu-i386 of version 8 or later at $ZORVEKA_CACHE/qemu-i386
# (default /var/cache/zorveka), for scripts/run_i386.sh. Debian 12's own
# qemu-user 7.2 runs 32-bit wine too, but scans the whole guest address space
# on every mmap: about a minute per process against about a second.
#
# The binary comes from bookworm-backports' qemu-user package (static since
# version 8), downloaded with a private apt configuration under the cache
# folder (scripts/private_apt.sh) and unpacked there: nothing is installed.
# A second run finds it and does nothing; deleting the folder makes the next
# run fetch it again.
set -euo pipefail
cache=${ZORVEKA_CACHE:-/var/cache/zorveka}
qemu="$cache/qemu-i386"
minimum=8

# The major version a qemu-i386 binary reports, or nothing.
qemu_major() {
  "$1" --version 2>/dev/null | sed -n 's/^qemu-i386 version \([0-9]*\)\..*/\1/p'
}

major=$([ -x "$qemu" ] && qemu_major "$qemu" || true)
[ -n "$major" ] && [ "$major" -ge "$minimum" ] && exit 0

# shellcheck source=scripts/private_apt.sh
. "$(dirname "$0")/private_apt.sh"
echo "fetching a static qemu-i386 into $cache"
private_apt "$cache/apt" "$(dpkg --print-architecture)" bookworm-backports
download=$(mktemp -d)
trap 'rm -rf "$download"' EXIT
(cd "$download" && apt-get "${apt_options[@]}" download qemu-user/bookworm-backports >/dev/null)
deb=$(echo "$download"/qemu-user_*.deb)
echo "qemu-user $(dpkg-deb -f "$deb" Version)"
# Only the one program of the package's 360 MB.
dpkg-deb --fsys-tarfile "$deb" | tar -x -O ./usr/bin/qemu-i386 >"$qemu.new"
chmod 755 "$qemu.new"
major=$(qemu_major "$qemu.new")
if [ -z "$major" ] || [ "$major" -lt "$minimum" ]; then
  echo "the fetched qemu-i386 reports version '${major:-none}', not $minimum or later" >&2
  rm -f "$qemu.new"
  exit 1
fi
mv "$qemu.new" "$qemu"
"$qemu" --version | head -n 1
