#!/usr/bin/env bash
# Writes the tarball of a pair of Debian packages: the tree of both below
# /usr, as one top folder TOP (zorveka-<version>-linux-<machine>), with the
# project's LICENSE at its top, in OUT_DIR/TOP.tar.gz. Entries carry the
# time EPOCH, so the same packages give the same bytes. WORK_DIR is scratch.
#
# usage: scripts/debs_tarball.sh TOP OUT_DIR WORK_DIR EPOCH DEB...
set -euo pipefail
[ $# -ge 5 ] || { echo "usage: $0 TOP OUT_DIR WORK_DIR EPOCH DEB..." >&2; exit 2; }
root=$(cd "$(dirname "$0")/.." && pwd)
top=$1 out=$2 work=$3 epoch=$4
shift 4
rm -rf "$work"
mkdir -p "$work/root"
for deb in "$@"; do
  dpkg-deb -x "$deb" "$work/root"
done
mv "$work/root/usr" "$work/$top"
cp "$root/LICENSE" "$work/$top/"
tar -C "$work" --sort=name --owner=0 --group=0 --numeric-owner --mtime="@$epoch" -cf - "$top" |
  gzip -9 -n >"$out/$top.tar.gz"
