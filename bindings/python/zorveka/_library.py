"""Finding the ZORVEKA shared library and loading it through the layer in
use (see _layer): the compiled core, or ctypes."""
import ctypes
import ctypes.util
import os
import sys
from pathlib import Path

from ._ctypes_library import SIGNATURES, CtypesLibrary
from ._layer import core

OK = 0
NO_STREAM = -1
END_OF_FILE = -2
STREAM_ERROR = -9

FUNCTION_NAMES = tuple(sorted(SIGNATURES))

if core is not None:

    class Library(core.Library):
        """One loaded ZORVEKA: the fifteen functions as methods, named as in C.

        OpenRead/OpenWrite take str, bytes or a path and return the handle as
        an int, or None when the open failed. Every other function takes that
        handle (None stands for 0) and returns an int status, except the
        getters: GetIntVal returns an int and GetFloatVal a float. Integers
        too wide for a write keep only their low 8, 16 or 32 bits, as in C;
        a value of the wrong type raises TypeError.
        """

        layer = "compiled"

        def __repr__(self):
            return f"<zorveka.Library {self.path!r} via the compiled core>"

    core.adopt_methods(Library)

else:
    Library = CtypesLibrary


def _file_names():
    """The library's file names on this platform, most specific first."""
    if sys.platform == "win32":
        return ["ZORVEKA.dll", "libZORVEKA.dll"]
    if sys.platform == "darwin":
        return ["libZORVEKA.1.dylib", "libZORVEKA.dylib"]
    return ["libZORVEKA.so.1", "libZORVEKA.so"]


def _search_dirs():
    """Folders searched before the system loader, relative to this package:
    beside it (a wheel carries the library there), the build tree
    (<build>/python/zorveka) and the install tree
    (<libdir>/python3/site-packages/zorveka, the DLL in <prefix>/bin)."""
    package = Path(__file__).resolve().parent
    above = package.parents
    dirs = [package] + [above[level] for level in (1, 2) if level < len(above)]
    if len(above) > 3:
        dirs.append(above[3] / "bin")
    return dirs


_loaded = {}


def load(path=None):
    """Returns the library at path, or, without a path, the first one found
    beside this package, in its build or install tree, or by the system
    loader. Raises OSError when none can be loaded. Loading the same path
    again returns the same Library. Its path says which file was taken and
    its layer ("compiled" or "ctypes") which layer carries the calls."""
    if path is not None:
        key = os.fspath(path)
        if key not in _loaded:
            _loaded[key] = Library(key)
        return _loaded[key]
    if None not in _loaded:
        _loaded[None] = Library(_find())
    return _loaded[None]


def _find():
    tried = []
    for folder in _search_dirs():
        for name in _file_names():
            candidate = folder / name
            if candidate.is_file():
                return candidate
            tried.append(str(candidate))
    for name in _file_names() + [ctypes.util.find_library("ZORVEKA")]:
        if name is None:
            continue
        try:
            ctypes.CDLL(name)
            return name
        except OSError:
            tried.append(f"{name} (system loader)")
    raise OSError("cannot find the ZORVEKA library; tried: " + ", ".join(tried))
