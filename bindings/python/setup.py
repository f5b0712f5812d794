"""The package's contents and its compiled core (zorveka._core); the
metadata is in pyproject.toml. The core loads the library at run time, so
it needs only Python's headers, not ZORVEKA's."""
import sys
from pathlib import Path

from setuptools import Extension, setup

sources = sorted(str(path) for path in Path("src").glob("core*.c"))
setup(
    packages=["zorveka"],
    # A wheel made by scripts/wheel.sh carries the built library in the package.
    package_data={"zorveka": ["libZORVEKA.so.1", "ZORVEKA.dll", "libZORVEKA.1.dylib"]},
    ext_modules=[
        Extension(
            "zorveka._core",
            sources=sources,
            depends=["src/core.h"],
            libraries=[] if sys.platform == "win32" else ["dl"],
        )
    ]
)
