#!/usr/bin/env bash
# Model-checks the biased stream lock's handshake (src/biased_lock.pml) with
# Spin: the protocol as the code has it must hold under x86-TSO, under the
# weaker store order and under ARM's early loads; each planted fault must
# give a counter-example. Each run is bounded at 240 s: a search of a fixed
# model cannot hang, so the bound only ends a run that a machine busy with
# other work slows down beyond use (the longest takes some 15 s alone, and
# was seen to take over 60 s beside a full parallel test run).
#
# usage: lock_model.sh MODEL C_COMPILER [stores|loads]
# stores (the default) runs the x86-TSO and weaker-store cases, loads the
# ARM ones, so that CTest can run the two groups side by side. Cases run
# two at a time where the machine has four processors or more, else one by
# one. Exits 77 (skipped) when spin is missing.
set -euo pipefail
model=$(realpath "$1")
cc=$2
group=${3:-stores}

if ! command -v spin >/dev/null; then
  echo "spin is not installed; skipping"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Preprocessor options of the run | what Spin must find | why.
store_cases=(
  "|holds|the code's order, x86-TSO"
  "-DWEAK|holds|the code's order, stores passing earlier stores"
  "-DRELAXED_LEAVE|holds|a plain leave is the same instruction on x86: only the weaker model tells"
  "-DWEAK -DRELAXED_LEAVE|fails|the copy's stores pass the plain leave"
  "-DGATE_BEFORE_INSIDE|fails|the owner loads the gate before it stores inside"
  "-DWEAK -DGATE_BEFORE_INSIDE|fails|the same, weaker model"
  "-DNO_BARRIER|fails|the revoker's load of inside passes the owner's buffered store"
  "-DLEAVE_BEFORE_COPY|fails|the owner leaves before its copy"
  "-DFORGET_BEFORE_MODE|fails|close opens the gate before the owner is forgotten"
  "-DUNLOCK_WAKES_NOBODY|fails|a sleeper on the StreamLock is never woken"
)
# ARM's early loads, with the other thread's first operation only (one of
# each kind: all of them take minutes). The models above cannot show the
# revoker's missing acquire: with loads in program order, -DINSIDE_RELAXED
# is the same search as the code's order, and holds.
load_cases=(
  "-DARM -DOTHER_OPS=1|holds|the code's order, loads satisfied early"
  "-DARM -DOTHER_OPS=1 -DINSIDE_RELAXED|fails|the revoker's transfer loads the cursor before it sees the owner leave"
)
case $group in
  stores) cases=("${store_cases[@]}") ;;
  loads) cases=("${load_cases[@]}") ;;
  *) echo "unknown group $group" >&2; exit 2 ;;
esac

# One case: prints its verdict line; the line starts with "ok" if Spin
# found what the case expects.
check_case() {
  local options=$1 expected=$2 why=$3 run=$4 status=0 start seconds errors states found verdict
  mkdir "$run"
  # shellcheck disable=SC2086  # options are separate words
  (cd "$run" && spin $options -a "$model" >spin.log 2>&1) || { echo "FAILED [$options]: spin"; cat "$run/spin.log"; return; }
  "$cc" -O2 -DSAFETY -DCOLLAPSE -o "$run/pan" "$run/pan.c" 2>"$run/cc.log" ||
    { echo "FAILED [$options]: cc"; cat "$run/cc.log"; return; }
  start=$(date +%s.%N)
  (cd "$run" && timeout 240 ./pan -m100000 >pan.log 2>&1) || status=$?
  seconds=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN {printf "%.1f", e - s}')
  if [ "$status" -eq 124 ]; then
    echo "FAILED [${options:-default}]: over 240 s"
    return
  fi
  if grep -q "max search depth too small" "$run/pan.log"; then
    echo "FAILED [${options:-default}]: the search was cut short"
    return
  fi
  errors=$(sed -n 's/.*errors: \([0-9]*\).*/\1/p' "$run/pan.log" | head -n 1)
  [ -n "$errors" ] || { echo "FAILED [$options]: no verdict"; cat "$run/pan.log"; return; }
  states=$(awk '/states, stored/ {print $1; exit}' "$run/pan.log")
  found="holds"
  [ "$errors" -eq 0 ] || found="fails"
  verdict=$(grep -m 1 -E "^pan:1:" "$run/pan.log" || true)
  if [ "$found" = "$expected" ]; then
    echo "ok   [${options:-default}] $found as expected ($why): $states states, $seconds s${verdict:+ - $verdict}"
  else
    echo "FAILED [${options:-default}] $found, expected to $expected ($why): $states states, $seconds s${verdict:+ - $verdict}"
  fi
}

# Each case into a report of its own, printed in order; two at a time only
# where there are processors to spare for them.
at_once=1
if (( $(nproc) >= 4 )); then at_once=2; fi
index=0
for entry in "${cases[@]}"; do
  IFS='|' read -r options expected why <<<"$entry"
  check_case "$options" "$expected" "$why" "$work/run$index" >"$work/report$index" &
  index=$((index + 1))
  if (( index % at_once == 0 )); then wait; fi
done
wait
failed=0
for ((i = 0; i < index; i++)); do
  cat "$work/report$i"
  grep -q "^ok" "$work/report$i" || failed=1
done
exit "$failed"
