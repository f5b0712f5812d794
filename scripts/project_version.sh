#!/usr/bin/env bash
# Prints the project's version, major.minor.patch, from its one source: the
# ZORVEKA_VERSION_* macros of include/zorveka.h.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
sed -n 's/^#define ZORVEKA_VERSION_\(MAJOR\|MINOR\|PATCH\) *\([0-9]*\)$/\2/p' "$root/include/zorveka.h" |
  paste -sd .
