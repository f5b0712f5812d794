#!/usr/bin/env bash
# The library's main job: builds ZORVEKA in Release and runs two real hosts
# that load it by name, the C host and the same round trip in Python; each
# writes a file of mixed records, reads it back value by value and prints
# the values and a hex dump.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" demo

build="$root/build/release"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORVEKA_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/c" "$work/python"
echo "== C host (dlopen of $build/libZORVEKA.so.1)"
(cd "$work/c" && "$build/examples/roundtrip_host" "$build/libZORVEKA.so.1" records.bin)
echo
layer=$(PYTHONPATH="$build/python" python3 -c 'import zorveka; print(zorveka.LAYER)')
echo "== Python host (through the binding in $build/python, $layer layer)"
(cd "$work/python" &&
  PYTHONPATH="$build/python" python3 "$root/examples/roundtrip_host.py" "$build/libZORVEKA.so.1" records.bin)
echo
if cmp -s "$work/c/records.bin" "$work/python/records.bin"; then
  echo "Both hosts wrote the same $(stat -c %s "$work/c/records.bin") bytes."
else
  echo "The C and Python hosts wrote different files." >&2
  exit 1
fi
