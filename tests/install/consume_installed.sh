#!/usr/bin/env bash
# Installs the build tree into a temporary prefix, moves the installed tree
# elsewhere (it must not depend on where it was installed), then builds and
# runs a small consumer against it (consume_prefix.sh), and loads the
# Python binding from the installed tree with PYTHON, a command (for another
# platform, e.g. that platform's CPython under an emulator), unless it is
# empty. C_COMPILER, TOOLCHAIN_FILE and EMULATOR: see consume_prefix.sh.
#
# usage: consume_installed.sh BUILD_DIR WORK_DIR LIBDIR CMAKE C_COMPILER PYTHON [TOOLCHAIN_FILE [EMULATOR...]]
set -euo pipefail
build=$1 work=$2 libdir=$3 cmake=$4 cc=$5
read -ra python <<<"$6"
here=$(cd "$(dirname "$0")" && pwd)

rm -rf "$work"
mkdir -p "$work"
"$cmake" --install "$build" --prefix "$work/staged" >/dev/null
mv "$work/staged" "$work/moved"
prefix="$work/moved"

"$here/consume_prefix.sh" "$prefix" "$work" "$libdir" "$cmake" "$cc" "${@:7}"

if [ ${#python[@]} -eq 0 ]; then
  echo "python: no Python for this platform"
  exit 0
fi
# The Python binding from the installed tree finds the installed library.
found=$(cd "$work" && PYTHONPATH="$prefix/$libdir/python3/site-packages" "${python[@]}" -c \
  'import zorveka; print(zorveka.load().path)')
if [ "$(realpath "$found")" != "$(realpath "$prefix/$libdir/libZORVEKA.so.1")" ]; then
  echo "FAILED: Python found $found" >&2
  exit 1
fi
echo "python: loads $found"
