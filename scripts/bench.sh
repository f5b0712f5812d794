#!/usr/bin/env bash
# Builds ZORVEKA and its benchmarks in Release and runs them: per-value cost
# of every read and write against the C library's streams and a lock-free
# floor, 8 threads on one handle, the memory of unused handles, and (when
# wine64 is installed) the Win64 DLL's per-value cost under wine64. The run
# ends with a summary of ratios and targets (docs/performance.md) and draws
# docs/performance.svg from the results; a run given options (a filter, say)
# draws build/bench/performance.svg instead.
#
# usage: scripts/bench.sh [Google Benchmark options, or --pin_cpu=N]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" bench

build="$root/build/bench"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DZORVEKA_BUILD_BENCHMARKS=ON \
  -DZORVEKA_BUILD_TESTS=OFF -DZORVEKA_BUILD_EXAMPLES=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" >/dev/null

# Files live in memory (tmpfs) when there is one, so the OS side of a refill
# or a flush costs the same for every contender and disk noise stays out.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi

# The Win64 DLL under wine64, in a wine prefix of its own that goes after
# the run (creating it takes most of this step's time).
windows_figures="$build/win64-per-value.txt"
rm -f "$windows_figures"
wine64=/usr/lib/wine/wine64
if [ -x "$wine64" ]; then
  win_build="$root/build/bench-win64"
  cmake -S "$root" -B "$win_build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DZORVEKA_BUILD_BENCHMARKS=ON -DZORVEKA_BUILD_TESTS=OFF \
    -DZORVEKA_BUILD_EXAMPLES=OFF >/dev/null
  cmake --build "$win_build" -j "$(nproc)" >/dev/null
  wine_dir=$(mktemp -d "${TMPDIR:-/tmp}/zorveka-wine-XXXXXX")
  trap 'sh "$root/tests/wine_session.sh" stop "$wine_dir/prefix" "$wine64"; rm -rf "$wine_dir"' EXIT
  echo "Win64 DLL under wine64 (a fresh wine prefix first)"
  sh "$root/tests/wine_session.sh" start "$wine_dir/prefix" "$wine64"
  WINEPREFIX="$wine_dir/prefix" WINEDEBUG=-all WINELOADER="$wine64" \
    "$wine64" "$win_build/zorveka_win_per_value.exe" "Z:$wine_dir" 5 </dev/null | tee "$windows_figures"
else
  echo "wine64 is not installed: no Windows figures"
fi

results="$build/results.json"
extra=()
if [ -s "$windows_figures" ]; then extra+=("--windows_figures=$windows_figures"); fi
status=0
"$build/bench/zorveka_bench" --benchmark_repetitions=5 --benchmark_display_aggregates_only=true \
  --benchmark_min_time=0.2 --benchmark_out="$results" --benchmark_out_format=json "${extra[@]}" "$@" ||
  status=$?

picture="$root/docs/performance.svg"
if [ $# -gt 0 ]; then picture="$build/performance.svg"; fi
/usr/bin/python3 "$root/bench/plot_performance.py" "$results" "$windows_figures" "$picture"

# The Python binding per value (bench/python_bench.py): run by Debian's
# python3 when the compiled core built for the Python the build found loads
# in it too (same version), else by that Python.
echo
python=$(sed -n 's/^Python3_EXECUTABLE:[A-Z]*=//p' "$build/CMakeCache.txt")
if PYTHONPATH="$build/python" ZORVEKA_PYTHON_LAYER=compiled /usr/bin/python3 -c 'import zorveka' 2>/dev/null; then
  python=/usr/bin/python3
fi
PYTHONPATH="$build/python" "${python:-python3}" "$root/bench/python_bench.py"
exit "$status"
