#!/usr/bin/env bash
# Every apt-get install in scripts/ and .ci/ passes --no-remove, so that a
# package that conflicts with an installed one fails the install, naming
# both, instead of removing the installed one.
#
# usage: apt_never_removes.sh SOURCE
set -euo pipefail
source=$1
installs=$(grep -rnE 'apt-get( [^|;&]*)? install' "$source/scripts" "$source/.ci" || true)
[ -n "$installs" ] || { echo "FAILED: no apt-get install found: the search is wrong" >&2; exit 1; }
echo "$installs"
without=$(grep -v -- '--no-remove' <<<"$installs" || true)
if [ -n "$without" ]; then
  echo "FAILED: apt-get install without --no-remove:" >&2
  echo "$without" >&2
  exit 1
fi
echo "every apt-get install passes --no-remove"
