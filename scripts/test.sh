#!/usr/bin/env bash
# Builds and runs every test of the project, one build tree per
# configuration under build/, and fails if any of them fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" test
jobs=$(nproc)

# Configures, builds and runs the CTest suite of one build tree.
run_suite() {
  local name=$1
  shift
  local build="$root/build/$name"
  echo "== $name"
  cmake -S "$root" -B "$build" "$@" >/dev/null
  cmake --build "$build" -j "$jobs" >/dev/null
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600
}

run_suite native -DCMAKE_BUILD_TYPE=RelWithDebInfo
