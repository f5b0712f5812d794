"""Python binding of ZORVEKA: read and write headerless binary files one
scalar value per call.

Two layers over the same shared library:

* load() returns a Library whose fifteen attributes are the C functions,
  named and typed exactly as in zorveka.h (OpenRead, ReadInt32, GetIntVal...).
* open_read()/open_write() return a File usable in a with block, whose typed
  methods return values and raise EOFError/StreamError instead of statuses,
  and whose read_many/write_many move many values per Python call.

The calls go through a compiled core (a C extension) when it is built, else
through ctypes; LAYER and load().layer say which, load().path which library.

The library is unchanged underneath: the value slots are process-wide, so a
read and its getter must not be split by another thread's read (File holds
slot_lock around each pair, never while Python code runs), and writes are
buffered until 4096 bytes are pending, the file is closed, or the process
ends. Calls that may wait (opens, closes, transfers on a FIFO or a device)
run without the GIL; a File dropped without close() is closed when
collected (with a ResourceWarning) and one still open at exit is closed
then; a failed open raises the OSError subclass of its reason.
"""
__version__ = "1.0.0"  # CMakeLists.txt's project version: scripts/wheel.sh refuses a mismatch
from ._dump import DumpSummary, LayoutWarning, dump, read_records
from ._file import File, StreamError, open_read, open_write
from ._kinds import BYTE, DOUBLE_AS_FLOAT, FLOAT, FLOAT_AS_DOUBLE, INT16, INT32
from ._layer import LAYER, slot_lock
from ._library import (
    END_OF_FILE,
    FUNCTION_NAMES,
    NO_STREAM,
    OK,
    STREAM_ERROR,
    Library,
    load,
)

__all__ = [
    "BYTE",
    "DOUBLE_AS_FLOAT",
    "DumpSummary",
    "END_OF_FILE",
    "FLOAT",
    "FLOAT_AS_DOUBLE",
    "FUNCTION_NAMES",
    "File",
    "INT16",
    "INT32",
    "LAYER",
    "LayoutWarning",
    "Library",
    "NO_STREAM",
    "OK",
    "STREAM_ERROR",
    "StreamError",
    "dump",
    "load",
    "open_read",
    "open_write",
    "read_records",
    "slot_lock",
]
