#!/usr/bin/env bash
# Puts a static qemu-i386 of version 8 or later at $ZORVEKA_CACHE/qemu-i386
# (default /var/cache/zorveka), for scripts/run_i386.sh. Debian 12's own
# qemu-user 7.2 runs 32-bit wine too, but scans the whole guest address space
# on every mmap: about a minute per process against about a second.
#
# The binary comes from bookworm-backports' qemu-user package (static since
# version 8), downloaded with a private apt configuration (its own sources
# list, package lists and cache under the cache folder) from the mirror the
# machine already uses, and unpacked there: nothing is installed and the
# machine's apt sources stay as they are. A second run finds it and does
# nothing; deleting the folder makes the next run fetch it again.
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

# The URI that serves the bookworm suite in the machine's sources (one-line
# and deb822 forms), or Debian's own.
mirror=$({
  cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
    awk '$1 == "deb" && / bookworm( |$)/ { for (i = 2; i <= NF; i++) if ($i ~ /^[a-z]+:\/\//) { print $i; exit } }'
  cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
    awk 'BEGIN { RS = "" } /(^|\n)Suites:[^\n]* bookworm( |\n|$)/ {
      if (match($0, /URIs: [^ \n]+/)) { print substr($0, RSTART + 6, RLENGTH - 6); exit } }'
} | head -n 1)
mirror=${mirror:-http://deb.debian.org/debian}

apt_dir="$cache/apt"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
echo "deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] $mirror bookworm-backports main" \
  >"$apt_dir/sources.list"
apt_options=(-q -o Dir::Etc::SourceList="$apt_dir/sources.list" -o Dir::Etc::SourceParts="$apt_dir/sources.list.d"
  -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
  -o APT::Architectures::="$(dpkg --print-architecture)" -o Acquire::Languages=none)
echo "fetching a static qemu-i386 from $mirror bookworm-backports into $cache"
apt-get "${apt_options[@]}" update >/dev/null
download=$(mktemp -d)
trap 'rm -rf "$download"' EXIT
# apt's sandbox user could not write into the private temporary folder.
(cd "$download" && apt-get "${apt_options[@]}" -o APT::Sandbox::User="$(id -un)" download qemu-user/bookworm-backports >/dev/null)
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
