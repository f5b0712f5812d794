#!/usr/bin/env bash
# The Python packages as a user gets them: scripts/wheel.sh builds them from
# BUILD_DIR; the wheel, installed with pip into a fresh virtual environment
# and run from another folder, must carry the library and the compiled core
# and use both; the source package, installed the same way, must build the
# compiled core and find the library where the system loader looks.
#
# usage: wheel_round_trip.sh SOURCE_DIR BUILD_DIR WORK_DIR VERSION
set -euo pipefail
source_dir=$1 build=$2 work=$3 version=$4
python=${ZORVEKA_WHEEL_PYTHON:-/usr/bin/python3}
fail() { echo "FAILED: $*" >&2; exit 1; }

for module in pip venv wheel setuptools; do
  if ! "$python" -c "import $module" 2>/dev/null; then
    echo "$python lacks $module (Debian: python3-pip python3-venv python3-wheel python3-setuptools)" >&2
    exit 77
  fi
done

rm -rf "$work"
mkdir -p "$work/elsewhere"
"$source_dir/scripts/wheel.sh" "$build" "$work/dist" >/dev/null
# The one wheel, whatever its tags: pip, below, must take it for this Python.
wheels=("$work/dist/zorveka-$version-"*.whl)
[ ${#wheels[@]} -eq 1 ] && [ -f "${wheels[0]}" ] || fail "not one zorveka-$version wheel among: $(ls "$work/dist")"
wheel=${wheels[0]}
sdist="$work/dist/zorveka-$version.tar.gz"
[ -f "$sdist" ] || fail "no $sdist"

# Contents: the library and the compiled core inside the package; the source
# package has the core's sources and no library.
"$python" - "$wheel" "$sdist" <<'PY' || exit 1
import sys, tarfile, zipfile
wheel = zipfile.ZipFile(sys.argv[1]).namelist()
source = tarfile.open(sys.argv[2]).getnames()
checks = {
    "wheel carries zorveka/libZORVEKA.so.1": "zorveka/libZORVEKA.so.1" in wheel,
    "wheel carries the compiled core": any(n.startswith("zorveka/_core.") and n.endswith(".so") for n in wheel),
    "wheel carries the modules": "zorveka/__init__.py" in wheel,
    "wheel carries zorveka/zorveka-dump": "zorveka/zorveka-dump" in wheel,
    "source has the core's sources": any(n.endswith("/src/core_bulk.c") for n in source),
    "source has no library": not any("libZORVEKA" in n for n in source),
}
failed = [name for name, ok in checks.items() if not ok]
print("\n".join(f"{'ok' if ok else 'MISSING'}: {name}" for name, ok in checks.items()))
sys.exit(1 if failed else 0)
PY

# What a user runs, away from the source and build trees and their variables.
round_trip='
import pathlib, sys, zorveka
lib = zorveka.load()
with zorveka.open_write("values.bin") as f:
    f.write_int32(-2)
    f.write_many(zorveka.INT16, range(5))
with zorveka.open_read("values.bin") as f:
    values = [f.read_int32()] + f.read_many(zorveka.INT16, 10).tolist()
assert values == [-2, 0, 1, 2, 3, 4], values
print(lib.layer, lib.path)
'
clean_env=(env -u PYTHONPATH -u LD_LIBRARY_PATH -u ZORVEKA_PYTHON_LAYER -u PYTHONHOME)
# Installs offline into a virtual environment with the system's pip
# (--python), which saves putting a pip into it: the result is the same.
pip_into() {
  local environment=$1
  shift
  "${clean_env[@]}" "$python" -m pip --python "$environment/bin/python" --disable-pip-version-check \
    install --quiet --no-index --no-deps "$@"
}

"$python" -m venv --without-pip "$work/venv"
pip_into "$work/venv" "$wheel"
got=$(cd "$work/elsewhere" && "${clean_env[@]}" "$work/venv/bin/python" -c "$round_trip")
site=$("$work/venv/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["purelib"])')
[ "$got" = "compiled $site/zorveka/libZORVEKA.so.1" ] || fail "the wheel's package took: $got"
echo "wheel: $got"
# python -m zorveka dump runs the command the wheel carries, with the library beside it.
dumped=$(cd "$work/elsewhere" && "${clean_env[@]}" "$work/venv/bin/python" -m zorveka dump values.bin \
  --layout "i h h h h h" --csv 2>/dev/null)
[ "$dumped" = $'record,offset,int32,int16_1,int16_2,int16_3,int16_4,int16_5\n0,0,-2,0,1,2,3,4' ] ||
  fail "python -m zorveka dump from the wheel printed: $dumped"
echo "wheel: python -m zorveka dump runs $site/zorveka/zorveka-dump"

# The source package, for a user who has the library installed: here the
# build tree stands for the system's library folder. It builds with the
# system's setuptools and wheel, offline.
"$python" -m venv --without-pip --system-site-packages "$work/venv-source"
pip_into "$work/venv-source" --no-build-isolation "$sdist"
got=$(cd "$work/elsewhere" && "${clean_env[@]}" LD_LIBRARY_PATH="$build" \
  "$work/venv-source/bin/python" -c "$round_trip")
[ "$got" = "compiled libZORVEKA.so.1" ] || fail "the source package took: $got"
echo "source: $got"
