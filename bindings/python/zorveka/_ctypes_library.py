"""The ctypes layer: the fifteen functions declared through ctypes, for a
Python without the compiled core.

Every signature is declared exactly, because ctypes' defaults are wrong for
this library in ways that fail quietly: a result is taken as a C int (so
GetFloatVal would return garbage and a handle would be cut to 32 bits), a
Python float is passed as a double, and a str is passed as wide characters.
"""
import ctypes
import operator
import os
import stat
import sys

from . import _ctypes_wait
from ._convert import as_double, float_from_bits, single_bits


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


_Handle = ctypes.c_void_p
_Status = ctypes.c_int32

# name: (result type, argument types), in the order of the C header.
SIGNATURES = {
    "OpenRead": (_Handle, [ctypes.c_char_p]),
    "OpenWrite": (_Handle, [ctypes.c_char_p]),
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


class _RawFloat(ctypes.c_float):
    """A float result left as a ctypes object (its 4 bytes)."""


_POINTER_BITS = (1 << 8 * ctypes.sizeof(ctypes.c_void_p)) - 1


def handle_argument(handle):
    """A handle as ctypes gets it: an int keeps its low pointer bits (as the
    compiled core takes it), None is 0; anything else raises TypeError,
    where a c_void_p would take a str or bytes as an address."""
    if handle is None:
        return None
    if not isinstance(handle, int):
        raise TypeError(f"a handle is an int (or None for no handle), not {type(handle)!r}")
    return handle & _POINTER_BITS


def _on_handle(function):
    """Close and the reads: function(handle) with the handle checked."""

    def on_handle(handle):
        return function(handle_argument(handle))

    on_handle.__name__ = on_handle.__qualname__ = function.__name__
    return on_handle


def _writer(function, integer):
    """A write taking (handle, value) as the compiled core takes them: the
    value as struct.pack takes it (an int or __index__ for an integer kind,
    with its low bits kept; a number for a float kind, rounded as a C cast
    rounds, a NaN keeping its payload and signalling bit), never a ctypes
    object or a buffer; TypeError otherwise, where ctypes would raise
    ctypes.ArgumentError."""
    if integer:
        def convert(value):
            if isinstance(value, float):
                raise TypeError("an integer is needed, not a float")
            return operator.index(value) & 0xFFFFFFFF
    else:
        def convert(value):
            number = as_double(value)
            return number if number == number else float_from_bits(single_bits(number))

    def write(handle, value):
        return function(handle_argument(handle), convert(value))

    write.__name__ = write.__qualname__ = function.__name__
    return write


def _opener(library, function):
    """OpenRead/OpenWrite taking a str, bytes or path name, encoded as the
    compiled core encodes it (a bad name raises before the call). A name
    that is not a regular file (a FIFO waits for its other end) opens on a
    thread of its own that Ctrl-C cancels."""

    def open_file(name):
        encoded = file_name_bytes(name)
        if names_regular_file(encoded):
            return function(encoded)
        return _ctypes_wait.call(function, encoded, result_is_status=False, abandon=library._Close)

    open_file.__name__ = open_file.__qualname__ = function.__name__
    return open_file


def names_regular_file(encoded):
    """True when an open of the name will not wait: it is a regular file now,
    or nothing (the open fails, or creates a regular file)."""
    try:
        return stat.S_ISREG(os.stat(encoded).st_mode)
    except FileNotFoundError:
        return True
    except (OSError, ValueError):
        return False


class CtypesLibrary:
    """One loaded ZORVEKA: the fifteen functions as attributes, named as in C.

    OpenRead/OpenWrite take str, bytes or a path and return the handle as an
    int, or None when the open failed. Every other function takes that
    handle (an int; None stands for 0) and returns an int status, except the
    getters: GetIntVal returns an int and GetFloatVal a float. Integers too
    wide for a write keep only their low 8, 16 or 32 bits, as in C; a value
    of the wrong type raises TypeError, as in the compiled core. The ctypes
    function objects themselves are the same names with an underscore
    (_ReadInt32...), for code that wants ctypes' own conversions.
    """

    layer = "ctypes"

    def __init__(self, path):
        self.path = str(os.fspath(path))
        # The library leaves errno (or the thread's last error) as the failing
        # OS call set it when an open fails; ctypes keeps it for _open.
        windows = sys.platform == "win32"
        dll = ctypes.CDLL(self.path, use_errno=not windows, use_last_error=windows)
        for name, (result, arguments) in SIGNATURES.items():
            try:
                function = dll[name]  # a fresh function object, not shared with other users of dll
            except AttributeError:
                raise OSError(f"{self.path} does not export {name}") from None
            function.restype = result
            function.argtypes = arguments
            setattr(self, f"_{name}", function)
        for name in SIGNATURES:
            function = getattr(self, f"_{name}")
            if name.startswith("Open"):
                wrapped = _opener(self, function)
            elif name.startswith("Write"):
                wrapped = _writer(function, integer="Float" not in name)
            elif name.startswith("Get"):
                wrapped = function
            else:
                wrapped = _on_handle(function)
            setattr(self, name, wrapped)
        # GetFloatVal's bits as they are: a result of a c_float subclass stays
        # a ctypes object, where a c_float result becomes a Python float
        # (which would quiet a signalling NaN).
        self._GetFloatBits = dll["GetFloatVal"]
        self._GetFloatBits.restype = _RawFloat
        self._GetFloatBits.argtypes = []

    def _open(self, name, writing):
        """OpenRead or OpenWrite; raises the OSError subclass of the OS's
        reason (FileNotFoundError...) with the name, or a plain OSError when
        the library failed without an OS error."""
        encoded = file_name_bytes(name)
        windows = sys.platform == "win32"
        function = self._OpenWrite if writing else self._OpenRead
        if not names_regular_file(encoded):
            # Waits for a FIFO's other end on a thread that Ctrl-C cancels;
            # that thread's errno is its own, so a failure is asked again.
            handle = _ctypes_wait.call(function, encoded, result_is_status=False,
                                       abandon=self._Close)
            if handle:
                return handle
        (ctypes.set_last_error if windows else ctypes.set_errno)(0)
        handle = function(encoded)
        if handle:
            return handle
        reason = ctypes.get_last_error() if windows else ctypes.get_errno()
        if reason == 0:
            raise OSError(f"cannot open {name!r} for {'writing' if writing else 'reading'}")
        if windows:
            raise OSError(None, ctypes.FormatError(reason).strip(), name, reason)
        raise OSError(reason, os.strerror(reason), name)

    def __repr__(self):
        return f"<zorveka.Library {self.path!r} via ctypes>"
