"""Python binding of ZORVEKA: read and write headerless binary files one
scalar value per call.

Two layers over the same shared library:

* load() returns a Library whose fifteen attributes are the C functions,
  named and typed exactly as in zorveka.h (OpenRead, ReadInt32, GetIntVal...).
* open_read()/open_write() return a File usable in a with block, whose typed
  methods return values and raise EOFError/StreamError instead of statuses.

The library is unchanged underneath: the value slots are process-wide, so a
read and its getter must not be split by another thread's read (File holds
slot_lock around each pair), and writes are buffered until 4096 bytes are
pending, the file is closed, or the process ends.
"""
from ._file import File, StreamError, open_read, open_write, slot_lock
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
    "END_OF_FILE",
    "FUNCTION_NAMES",
    "File",
    "Library",
    "NO_STREAM",
    "OK",
    "STREAM_ERROR",
    "StreamError",
    "load",
    "open_read",
    "open_write",
    "slot_lock",
]
