#!/usr/bin/env python3
"""The wheel of dist/ on every CPython from 3.8 on this machine (each pyenv
version and Debian's python3): installed offline into a fresh virtual
environment of that Python, it must import with its compiled core and the
library it carries, report the project's version, and round-trip a file.
Its tags must be cp38-abi3 (one build for all of them) and the manylinux
level its binaries' glibc symbol versions require, read here with readelf
(the build reads them with objdump).

A Python older than 3.8 is ignored; one whose environment cannot be made,
or into which pip will not install the wheel, is a failure with its reason.
The Pythons run in parallel, each step under a time limit.

usage: wheel_every_python.py DIST VERSION WORK_DIR
"""
import argparse
import concurrent.futures
import os
import platform
import re
import shutil
import subprocess
import sys
import zipfile
from pathlib import Path

STEP_TIMEOUT = 120  # seconds for one venv, install or run

# Run inside each environment, from a folder of its own: the compiled core
# is required (ZORVEKA_PYTHON_LAYER=compiled makes its absence an ImportError).
ROUND_TRIP = r"""
import importlib.metadata, sys, zorveka
version = sys.argv[1]
assert zorveka.__version__ == version, zorveka.__version__
assert importlib.metadata.version("zorveka") == version
library = zorveka.load()
assert zorveka.LAYER == "compiled" and library.layer == "compiled", library.layer
assert zorveka._core.__file__.startswith(sys.prefix), zorveka._core.__file__
assert library.path.startswith(sys.prefix), library.path
with zorveka.open_write("values.bin") as f:
    f.write_int32(-2)
    f.write_float(0.5)
    f.write_many(zorveka.INT16, range(5))
with zorveka.open_read("values.bin") as f:
    values = [f.read_int32(), f.read_float()] + f.read_many(zorveka.INT16, 10).tolist()
assert values == [-2, 0.5, 0, 1, 2, 3, 4], values
print(sys.version.split()[0], library.layer, zorveka._core.__file__)
"""


def pythons():
    """Every CPython interpreter of the machine: pyenv's, then Debian's."""
    pyenv = Path(os.environ.get("PYENV_ROOT", Path.home() / ".pyenv")) / "versions"
    found = sorted(pyenv.glob("*/bin/python")) if pyenv.is_dir() else []
    if Path("/usr/bin/python3").exists():
        found.append(Path("/usr/bin/python3"))
    return found


def run(command, timeout=STEP_TIMEOUT, **kwargs):
    """Runs a step; returns its output, or raises with what it said."""
    done = subprocess.run(command, capture_output=True, text=True, timeout=timeout, **kwargs)
    if done.returncode != 0:
        raise RuntimeError(f"{' '.join(map(str, command))} exited {done.returncode}:\n"
                           f"{done.stdout}{done.stderr}".rstrip())
    return done.stdout.strip()


def version_of(python):
    """The interpreter's (major, minor); Python 2 answers the same question."""
    out = run([python, "-c", "import sys; print('%d %d' % sys.version_info[:2])"])
    return tuple(int(part) for part in out.split())


def check_python(python, wheel, version, work):
    """Installs the wheel into a fresh environment of python and round-trips
    a file there; returns what the environment reported."""
    major, minor = version_of(python)
    place = work / (python.parts[-3] if "versions" in python.parts else f"debian-{major}.{minor}")
    shutil.rmtree(place, ignore_errors=True)
    (place / "elsewhere").mkdir(parents=True)
    environment = place / "venv"
    # No pip inside: the interpreter's own pip installs into it (--python).
    run([python, "-m", "venv", "--without-pip", environment])
    clean = {k: v for k, v in os.environ.items()
             if k not in ("PYTHONPATH", "PYTHONHOME", "LD_LIBRARY_PATH", "ZORVEKA_PYTHON_LAYER")}
    run([python, "-m", "pip", "--python", environment / "bin" / "python", "--disable-pip-version-check",
         "install", "--quiet", "--no-index", "--no-deps", wheel], env=clean)
    return run([environment / "bin" / "python", "-c", ROUND_TRIP, version],
               cwd=place / "elsewhere", env=dict(clean, ZORVEKA_PYTHON_LAYER="compiled"))


def glibc_floor(wheel, work):
    """The highest GLIBC_2.N that the wheel's shared objects require, from
    their version-requirement sections (readelf -V)."""
    unpacked = work / "unpacked"
    shutil.rmtree(unpacked, ignore_errors=True)
    with zipfile.ZipFile(wheel) as archive:
        archive.extractall(unpacked)
    minors = []
    for binary in sorted([*unpacked.rglob("*.so*"), *unpacked.rglob("zorveka-dump")]):
        needs = run(["readelf", "-V", "--wide", binary])
        minors += [int(m) for m in re.findall(r"Name: GLIBC_2\.(\d+)", needs)]
    return max(minors) if minors else None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dist", type=Path)
    parser.add_argument("version")
    parser.add_argument("work", type=Path)
    args = parser.parse_args()
    args.work.mkdir(parents=True, exist_ok=True)
    # This machine's wheel; a wheel for another architecture is checked elsewhere.
    wheels = sorted(args.dist.glob(f"zorveka-{args.version}-*_{platform.machine()}.whl"))
    if len(wheels) != 1:
        print(f"FAILED: want one zorveka-{args.version}-*_{platform.machine()}.whl in {args.dist}, found {wheels}")
        return 1
    wheel = wheels[0]
    failures = []

    tags = wheel.name[len(f"zorveka-{args.version}-"):-len(".whl")]
    floor = glibc_floor(wheel, args.work)
    expected = f"cp38-abi3-manylinux_2_{floor}_{platform.machine()}"
    print(f"{wheel.name}: {wheel.stat().st_size} bytes; its binaries need GLIBC_2.{floor}")
    if tags != expected:
        failures.append(f"the wheel is tagged {tags}, not {expected} (one build for every CPython "
                        f"from 3.8, on the glibc its binaries need)")

    checked = {}
    with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
        for python in pythons():
            try:
                major_minor = version_of(python)
            except (RuntimeError, OSError, subprocess.TimeoutExpired) as error:
                failures.append(f"{python}: cannot ask its version: {error}")
                continue
            if major_minor < (3, 8):
                print(f"ignored: {python} is Python {major_minor[0]}.{major_minor[1]}, older than 3.8")
                continue
            checked[python] = pool.submit(check_python, python, wheel, args.version, args.work)
        for python, future in checked.items():
            try:
                print(f"ok: {python}: {future.result()}")
            except (RuntimeError, OSError, subprocess.TimeoutExpired) as error:
                failures.append(f"{python}: {error}")
    if not checked:
        failures.append("no CPython 3.8 or later found")
    for failure in failures:
        print(f"FAILED: {failure}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
