#!/usr/bin/env bash
# Retags an unpacked wheel for the oldest glibc that its binaries run on:
# the platform linux_<arch> in <dir>/*.dist-info/WHEEL becomes
# manylinux_2_N_<arch>, N the highest GLIBC_2.N symbol version that any
# shared object in the wheel needs (objdump -T), and names the symbols that set
# it. Fails if a binary needs a library other than glibc's own, which no
# manylinux system promises. The dynamic loader (ld-linux*, which on aarch64
# gives the stack protector's guard) is part of every glibc system.
#
# usage: scripts/manylinux_tag.sh UNPACKED_WHEEL_DIR
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 UNPACKED_WHEEL_DIR" >&2; exit 2; }
dir=$1
wheel_file=$(echo "$dir"/*.dist-info/WHEEL)
[ -f "$wheel_file" ] || { echo "no WHEEL in $dir/*.dist-info" >&2; exit 1; }
mapfile -t binaries < <(find "$dir" \( -name '*.so*' -o -name zorveka-dump \) -type f | LC_ALL=C sort)
[ ${#binaries[@]} -gt 0 ] || { echo "no shared object in $dir" >&2; exit 1; }

for binary in "${binaries[@]}"; do
  while read -r needed; do
    case $needed in
      libc.so.6 | libdl.so.2 | libpthread.so.0 | libm.so.6 | librt.so.1 | ld-linux-*.so.*) ;;
      libZORVEKA.so.1) ;;  # zorveka-dump's: the wheel carries it beside the command
      libgcc_s.so.1) ;;  # zorveka-dump's unwinder, on every manylinux level's list
      *) echo "${binary#"$dir"/} needs $needed, which is not part of glibc" >&2; exit 1 ;;
    esac
  done < <(objdump -p "$binary" | awk '$1 == "NEEDED" { print $2 }')
done

# "minor symbol file" for every versioned glibc symbol the binaries use.
needs=$(for binary in "${binaries[@]}"; do
  objdump -T "$binary" |
    sed -n "s|.*[( ]GLIBC_2\\.\\([0-9]*\\)[.0-9]*)\\{0,1\\}[[:space:]]\\{1,\\}\\([^[:space:]]*\\)\$|\\1 \\2 ${binary#"$dir"/}|p"
done)
minor=$(sort -n -k1,1 <<<"$needs" | tail -n 1 | cut -d' ' -f1)
[ -n "$minor" ] || { echo "no glibc symbol version found in the wheel's binaries" >&2; exit 1; }
arch=$(sed -n 's/^Tag: .*-linux_\(.*\)$/\1/p' "$wheel_file" | head -n 1)
[ -n "$arch" ] || { echo "no linux_<arch> tag in $wheel_file" >&2; exit 1; }
platform=manylinux_2_${minor}_$arch
sed -i "s/^\\(Tag: .*-\\)linux_$arch\$/\\1$platform/" "$wheel_file"
# Every symbol that sets the level, as "symbol@GLIBC_2.N (file)".
deciders=$(awk -v minor="$minor" '$1 == minor { printf "%s%s@GLIBC_2.%s (%s)", sep, $2, $1, $3; sep = ", " }' <<<"$needs")
echo "$platform: $deciders"
