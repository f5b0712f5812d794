"""The package's contents and its compiled core (zorveka._core); the
metadata is in pyproject.toml. The core loads the library at run time, so
it needs only Python's headers, not ZORVEKA's.

When src/core.h keeps the core to the stable ABI (it defines
Py_LIMITED_API), one build serves every CPython from that version on: the
module is named _core.abi3 and the wheel is tagged cpXY-abi3."""
import re
import sys
from pathlib import Path

from setuptools import Extension, setup

# The version is the package's own (zorveka.__version__), so it is written once.
version = re.search(r'^__version__ = "([^"]+)"', Path("zorveka/__init__.py").read_text(), re.M).group(1)
sources = sorted(str(path) for path in Path("src").glob("core*.c"))
limited_api = re.search(r"#\s*define\s+Py_LIMITED_API\s+(0x[0-9A-Fa-f]{8})", Path("src/core.h").read_text())
define_macros = []
options = {}
if limited_api:
    hex_version = limited_api.group(1)
    # Given on the command line too, so that nothing included before core.h sees another value.
    define_macros.append(("Py_LIMITED_API", hex_version))
    abi = int(hex_version, 16)
    options["bdist_wheel"] = {"py_limited_api": f"cp{abi >> 24}{(abi >> 16) & 0xFF}"}

setup(
    version=version,
    packages=["zorveka"],
    # A wheel made by scripts/wheel.sh carries the built library in the
    # package, and zorveka-dump, which dump() runs.
    package_data={"zorveka": ["libZORVEKA.so.1", "ZORVEKA.dll", "libZORVEKA.1.dylib",
                              "zorveka-dump", "zorveka-dump.exe"]},
    ext_modules=[
        Extension(
            "zorveka._core",
            sources=sources,
            depends=["src/core.h"],
            libraries=[] if sys.platform == "win32" else ["dl"],
            py_limited_api=bool(limited_api),
            define_macros=define_macros,
        )
    ],
    options=options,
)
