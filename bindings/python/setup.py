"""The compiled core of the binding (zorveka._core); everything else is in
pyproject.toml. The core loads the library at run time, so it needs only
Python's headers, not ZORVEKA's."""
import sys
from pathlib import Path

from setuptools import Extension, setup

sources = sorted(str(path) for path in Path("src").glob("core*.c"))
setup(
    ext_modules=[
        Extension(
            "zorveka._core",
            sources=sources,
            depends=["src/core.h"],
            libraries=[] if sys.platform == "win32" else ["dl"],
        )
    ]
)
