#!/usr/bin/env python3
"""The wheel for another architecture (aarch64) in that architecture's
CPython, run under an emulator: Debian's CPython 3.11 for arm64, unpacked
into ROOT by scripts/fetch_arm64_root.sh, run with qemu-aarch64 -L ROOT.
Its tags must be cp38-abi3 and the manylinux level its binaries' glibc
symbol versions require. pip, running in that CPython (this machine's pip,
which is pure Python, on its path), must take the wheel for it and install
it into a fresh virtual environment of it; there the package must import
with its compiled core and the library it carries, and round-trip a file
(wheel_every_python.ROUND_TRIP).

usage: wheel_under_emulator.py DIST VERSION WORK_DIR MACHINE ROOT EMULATOR...
"""
import argparse
import os
import shutil
import subprocess
import sys
from pathlib import Path

import wheel_every_python
from wheel_every_python import ROUND_TRIP, glibc_floor

PIP_PATH = "/usr/lib/python3/dist-packages"  # Debian's python3-pip, for CPython 3.11
# Each step under the emulator takes some 5 to 20 s on an idle machine; the
# limit only ends a hung one.
STEP_TIMEOUT = 300


def run(command, **kwargs):
    return wheel_every_python.run(command, timeout=STEP_TIMEOUT, **kwargs)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dist", type=Path)
    parser.add_argument("version")
    parser.add_argument("work", type=Path)
    parser.add_argument("machine")
    parser.add_argument("root", type=Path)
    parser.add_argument("emulator", nargs="+")
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    (args.work / "elsewhere").mkdir(parents=True)
    wheels = sorted(args.dist.glob(f"zorveka-{args.version}-*_{args.machine}.whl"))
    if len(wheels) != 1:
        print(f"FAILED: want one zorveka-{args.version}-*_{args.machine}.whl in {args.dist}, found {wheels}")
        return 1
    wheel = wheels[0]
    floor = glibc_floor(wheel, args.work)
    tags = wheel.name[len(f"zorveka-{args.version}-"):-len(".whl")]
    expected = f"cp38-abi3-manylinux_2_{floor}_{args.machine}"
    print(f"{wheel.name}: {wheel.stat().st_size} bytes; its binaries need GLIBC_2.{floor}")
    if tags != expected:
        print(f"FAILED: the wheel is tagged {tags}, not {expected}")
        return 1

    emulate = args.emulator + ["-L", str(args.root)]
    python = emulate + [str(args.root / "usr/bin/python3.11")]
    environment = args.work / "venv"
    clean = {k: v for k, v in os.environ.items()
             if k not in ("PYTHONPATH", "PYTHONHOME", "LD_LIBRARY_PATH", "ZORVEKA_PYTHON_LAYER")}
    print(run(python + ["-c", "import platform, sys; print(sys.version.split()[0], platform.machine())"],
              env=clean))
    run(python + ["-m", "venv", "--without-pip", str(environment)], env=clean)
    venv_python = emulate + [str(environment / "bin" / "python")]
    run(venv_python + ["-m", "pip", "--disable-pip-version-check", "install", "--quiet", "--no-cache-dir",
                       "--no-index", "--no-deps", str(wheel)], env=dict(clean, PYTHONPATH=PIP_PATH))
    print("ok:", run(venv_python + ["-c", ROUND_TRIP, args.version], cwd=args.work / "elsewhere",
                     env=dict(clean, ZORVEKA_PYTHON_LAYER="compiled")))
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except (RuntimeError, OSError, subprocess.TimeoutExpired) as error:
        print(f"FAILED: {error}")
        sys.exit(1)
