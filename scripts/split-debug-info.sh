#!/usr/bin/env bash
# Moves the debugging information of a PE image into NAME.debug beside it and
# strips the image, which keeps a .gnu_debuglink to that file (its name and
# CRC) for gdb. Same input, same bytes out.
#
# usage: scripts/split-debug-info.sh OBJCOPY IMAGE
set -euo pipefail
objcopy=$1 image=$2
# objcopy writes the current time into the PE header unless this names one;
# 0 is what the linker wrote (--no-insert-timestamp).
export SOURCE_DATE_EPOCH=0
cd "$(dirname "$image")"
name=$(basename "$image")
"$objcopy" --only-keep-debug "$name" "$name.debug"
"$objcopy" --strip-all --add-gnu-debuglink="$name.debug" "$name"
