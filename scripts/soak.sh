#!/usr/bin/env bash
# Runs the reference-model test over fresh seeds, with and without injected
# OS faults, in the native and the AddressSanitizer builds, for as long as
# asked; stops at the first divergence and prints its seed, its shortest
# reproducing prefix and the command that replays it. Not part of CI.
#
# usage: scripts/soak.sh [minutes]   (default 10)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:-10}
[[ $minutes =~ ^[0-9]+$ ]] || { echo "usage: $0 [minutes]" >&2; exit 2; }

# The same build trees as scripts/test.sh, so either reuses the other's work.
declare -A configure=(
  [native]="-DCMAKE_BUILD_TYPE=RelWithDebInfo"
  [asan]="-DCMAKE_BUILD_TYPE=RelWithDebInfo -DZORVEKA_SANITIZE=address,undefined"
)
builds=(native asan)
for build in "${builds[@]}"; do
  # shellcheck disable=SC2086
  cmake -S "$root" -B "$root/build/$build" ${configure[$build]} >/dev/null
  cmake --build "$root/build/$build" -j 4 --target zorveka_model_tests >/dev/null
done

state=$(mktemp -d)
workers=()
cleanup() {
  local pid
  for pid in "${workers[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$state"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

start=$SECONDS
deadline=$((start + 60 * minutes))
cases=(LibraryMatchesTheModel LibraryMatchesTheModelUnderInjectedFaults)

# One build's loop: a fresh seed per run, each case in turn. Every run
# appends "calls" to build.calls; a divergence leaves its output in build.failed.
soak_build() {
  local build=$1 program="$root/build/$1/tests/model/zorveka_model_tests" seed test log calls
  log="$state/$build.log"
  while ((SECONDS < deadline)); do
    for test in "${cases[@]}"; do
      seed=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
      if ! ZORVEKA_MODEL_SEED=$seed nice "$program" --gtest_filter="ReferenceModel.$test" >"$log" 2>&1; then
        {
          echo "$build, $test, seed $seed:"
          grep -E 'seed|prefix|^  ' "$log" || tail -n 40 "$log"
          echo "replay: ZORVEKA_MODEL_SEED=$seed $(grep -o 'ZORVEKA_MODEL_OPERATIONS=[0-9]*' "$log" | head -n 1)" \
            "$program --gtest_filter=ReferenceModel.$test"
        } >"$state/$build.failed"
        return
      fi
      calls=$(sed -n 's/^\([0-9]*\) library calls.*/\1/p' "$log")
      echo "${calls:-0}" >>"$state/$build.calls"
    done
  done
}

for build in "${builds[@]}"; do
  : >"$state/$build.calls"
  soak_build "$build" &
  workers+=($!)
done

# The progress line: elapsed time, library calls compared, seeds run, divergences.
progress() {
  local elapsed=$((SECONDS - start)) calls seeds divergences
  calls=$(cat "$state"/*.calls | awk '{ n += $1 } END { printf "%.0f", n }')
  seeds=$(cat "$state"/*.calls | wc -l)
  divergences=$(find "$state" -name '*.failed' | wc -l)
  printf 'soak: %d:%02d elapsed, %s calls, %d seeds, %d divergences' \
    $((elapsed / 60)) $((elapsed % 60)) "$calls" "$seeds" "$divergences"
}

failed=0
while :; do
  running=0
  for pid in "${workers[@]}"; do kill -0 "$pid" 2>/dev/null && running=1; done
  if compgen -G "$state/*.failed" >/dev/null; then failed=1; fi
  ((running && !failed)) || break
  printf '\r%s\033[K' "$(progress)"
  sleep 1
done
printf '\r%s\033[K\n' "$(progress)"
if ((failed)); then
  cat "$state"/*.failed
  exit 1
fi
