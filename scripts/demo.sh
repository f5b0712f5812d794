#!/usr/bin/env bash
# The library's main job: builds ZORVEKA in Release and runs a real host that
# loads it by name, writes a file of mixed records, reads it back value by
# value and prints the values and a hex dump.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" demo

build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORVEKA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "== C host (dlopen of $build/libZORVEKA.so.1)"
"$build/examples/roundtrip_host" "$build/libZORVEKA.so.1" "$work/records.bin"
