#!/usr/bin/env bash
# Builds ZORVEKA and its benchmarks in Release and runs them: per-value cost
# of every read and write against the C library's streams, scaling over 8
# threads, contention on one handle and the memory of unused handles. The
# run ends with a summary of ratios and targets (docs/performance.md).
#
# usage: scripts/bench.sh [Google Benchmark options, or --pin_cpu=N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" test

build="$root/build/bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORVEKA_BUILD_BENCHMARKS=ON \
  -DZORVEKA_BUILD_TESTS=OFF -DZORVEKA_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

# Files live in memory (tmpfs) when there is one, so the OS side of a refill
# or a flush costs the same for every contender and disk noise stays out.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
"$build/bench/zorveka_bench" --benchmark_repetitions=5 --benchmark_display_aggregates_only=true \
  --benchmark_min_time=0.2 "$@"

# The Python binding per value (bench/python_bench.py): run by Debian's
# python3 when the compiled core built for the Python the build found loads
# in it too (same version), else by that Python.
echo
python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt")
if PYTHONPATH="$build/python" ZORVEKA_PYTHON_LAYER=compiled /usr/bin/python3 -c 'import zorveka' 2>/dev/null; then
  python=/usr/bin/python3
fi
PYTHONPATH="$build/python" "${python:-python3}" "$root/bench/python_bench.py"
