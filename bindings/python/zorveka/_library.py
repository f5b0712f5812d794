"""Finding the ZORVEKA shared library and declaring its fifteen functions.

Every signature is declared exactly, because ctypes' defaults are wrong for
this library in ways that fail quietly: a result is taken as a C int (so
GetFloatVal would return garbage and a handle would be cut to 32 bits), a
Python float is passed as a double, and a str is passed as wide characters.
"""
import ctypes
import ctypes.util
import os
import sys
from pathlib import Path

OK = 0
NO_STREAM = -1
END_OF_FILE = -2
STREAM_ERROR = -9


def file_name_bytes(name):
    """The bytes the library gets for a str, bytes or path file name: the
    file system's narrow encoding (os.fsencode), or on Windows the ANSI code
    page, in which the library hands names to the OS (a name that page cannot
    spell raises UnicodeEncodeError rather than open another file). Raises
    ValueError for a name with a NUL, at which the C side would stop."""
    name = os.fspath(name)
    if isinstance(name, str) and sys.platform == "win32":
        encoded = name.encode("mbcs")
    else:
        encoded = os.fsencode(name)
    if b"\0" in encoded:
        raise ValueError("embedded null byte in file name")
    return encoded


class _FileName:
    """Argument type of OpenRead/OpenWrite (ctypes calls from_param)."""

    @classmethod
    def from_param(cls, value):
        return file_name_bytes(value)


_Handle = ctypes.c_void_p
_Status = ctypes.c_int32

# name: (result type, argument types), in the order of the C header.
_SIGNATURES = {
    "OpenRead": (_Handle, [_FileName]),
    "OpenWrite": (_Handle, [_FileName]),
    "Close": (ctypes.c_int32, [_Handle]),
    "ReadByte": (_Status, [_Handle]),
    "ReadInt16": (_Status, [_Handle]),
    "ReadInt32": (_Status, [_Handle]),
    "ReadFloat": (_Status, [_Handle]),
    "ReadDoubleAsFloat": (_Status, [_Handle]),
    "GetIntVal": (ctypes.c_int32, []),
    "GetFloatVal": (ctypes.c_float, []),
    "WriteByte": (_Status, [_Handle, ctypes.c_int8]),
    "WriteInt16": (_Status, [_Handle, ctypes.c_int16]),
    "WriteInt32": (_Status, [_Handle, ctypes.c_int32]),
    "WriteFloat": (_Status, [_Handle, ctypes.c_float]),
    "WriteFloatAsDouble": (_Status, [_Handle, ctypes.c_float]),
}

FUNCTION_NAMES = tuple(sorted(_SIGNATURES))


def _file_names():
    """The library's file names on this platform, most specific first."""
    if sys.platform == "win32":
        return ["ZORVEKA.dll", "libZORVEKA.dll"]
    if sys.platform == "darwin":
        return ["libZORVEKA.1.dylib", "libZORVEKA.dylib"]
    return ["libZORVEKA.so.1", "libZORVEKA.so"]


def _search_dirs():
    """Folders searched before the system loader, relative to this package:
    beside it, the build tree (<build>/python/zorveka) and the install tree
    (<libdir>/python3/site-packages/zorveka, the DLL in <prefix>/bin)."""
    package = Path(__file__).resolve().parent
    above = package.parents
    dirs = [package] + [above[level] for level in (1, 2) if level < len(above)]
    if len(above) > 3:
        dirs.append(above[3] / "bin")
    return dirs


class Library:
    """One loaded ZORVEKA: the fifteen functions as attributes, named as in C.

    OpenRead/OpenWrite take str, bytes or a path and return the handle as an
    int, or None when the open failed. Every other function takes that
    handle (None stands for 0) and returns an int status, except the getters:
    GetIntVal returns an int and GetFloatVal a float. Integers too wide for
    a write keep only their low 8, 16 or 32 bits, as in C.
    """

    def __init__(self, path):
        self.path = str(path)
        dll = ctypes.CDLL(self.path)
        for name, (result, arguments) in _SIGNATURES.items():
            try:
                function = dll[name]  # a fresh function object, not shared with other users of dll
            except AttributeError:
                raise OSError(f"{self.path} does not export {name}") from None
            function.restype = result
            function.argtypes = arguments
            setattr(self, name, function)

    def __repr__(self):
        return f"<zorveka.Library {self.path!r}>"


_loaded = {}


def load(path=None):
    """Returns the library at path, or, without a path, the first one found
    beside this package, in its build or install tree, or by the system
    loader. Raises OSError when none can be loaded. Loading the same path
    again returns the same Library."""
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
