#!/usr/bin/env bash
# Guards the per-value cost without timing anything: counts, under callgrind,
# the instructions of int32 read loops (read + getter) and write loops through
# the library, and fails if a value takes more than the limits below; and
# what a conversion adds to a float transfer (ReadDoubleAsFloat against
# ReadFloat, WriteFloatAsDouble against WriteFloat, over the same normal
# values), which must stay within the extra limits. The C library's stream is
# counted too, for the record.
#
# usage: instruction_cost.sh PROBE LIBRARY
# Exits 77 (skipped) when valgrind is missing or the library is built with a
# sanitizer (valgrind cannot run those).
set -euo pipefail
probe=$1
library=$2
# A stream's owner takes the same plain path whether or not the process has
# other threads (measured 39.3 and 30.3 on x86_64).
read_limit=48
write_limit=40
threaded_read_limit=48
threaded_write_limit=40
# What a conversion may add to a float transfer of the same values: the
# narrowing on a read + getter, the widening on a write. The 8-byte image
# costs a little too (twice the refills and flushes per value).
narrowing_extra_limit=12
widening_extra_limit=8
values=100000

if ! command -v valgrind >/dev/null || ! command -v callgrind_annotate >/dev/null; then
  echo "valgrind is not installed; skipping"
  exit 77
fi
if nm -D "$library" | grep -qE ' U __(a|t|ub|m)san_'; then
  echo "the library is built with a sanitizer; skipping"
  exit 77
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
valgrind --tool=callgrind --callgrind-out-file="$work/callgrind.out" \
  --toggle-collect='counted_*' "$probe" "$library" "$work" 2>"$work/valgrind.log" ||
  { cat "$work/valgrind.log"; exit 1; }

# Inclusive instruction counts of each counted loop, per value.
callgrind_annotate --inclusive=yes "$work/callgrind.out" >"$work/report.txt"
per_value() {
  local count
  count=$(awk -v fn="$1" '$0 ~ (":" fn " ") || $0 ~ (":" fn "$") {gsub(",", "", $1); print $1; exit}' "$work/report.txt")
  [ -n "$count" ] || { echo "no count for $1" >&2; cat "$work/report.txt" >&2; exit 1; }
  awk -v c="$count" -v n="$values" 'BEGIN {printf "%.1f", c / n}'
}

failed=0
check() {
  local label=$1 fn=$2 limit=$3 cost
  cost=$(per_value "$fn")
  if [ -n "$limit" ]; then
    if awk -v c="$cost" -v l="$limit" 'BEGIN {exit !(c > l)}'; then
      echo "$label: $cost instructions per value, above the limit of $limit"
      failed=1
    else
      echo "$label: $cost instructions per value (limit $limit)"
    fi
  else
    echo "$label: $cost instructions per value"
  fi
}
# A difference of two loops' per-value counts against its limit.
check_extra() {
  local label=$1 fn=$2 base_fn=$3 limit=$4 cost base extra
  cost=$(per_value "$fn")
  base=$(per_value "$base_fn")
  extra=$(awk -v c="$cost" -v b="$base" 'BEGIN {printf "%.1f", c - b}')
  if awk -v e="$extra" -v l="$limit" 'BEGIN {exit !(e > l)}'; then
    echo "$label: $cost instructions per value, $extra more than without conversion ($base), above the limit of $limit"
    failed=1
  else
    echo "$label: $cost instructions per value, $extra more than without conversion ($base; limit $limit)"
  fi
}
check "read int32 + getter, single-threaded" counted_read_single "$read_limit"
check "write int32, single-threaded        " counted_write_single "$write_limit"
check "read int32 + getter, threaded       " counted_read_threaded "$threaded_read_limit"
check "write int32, threaded               " counted_write_threaded "$threaded_write_limit"
check_extra "read double as float + getter       " counted_read_double_as_float counted_read_float \
  "$narrowing_extra_limit"
check_extra "write float as double               " counted_write_float_as_double counted_write_float \
  "$widening_extra_limit"
check "C library stream fread, for the record " counted_read_stdio ""
check "C library stream fwrite, for the record" counted_write_stdio ""
exit "$failed"
