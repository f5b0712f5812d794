"""A Python file object over one ZORVEKA handle."""
import atexit
import os
import stat
import traceback
import warnings
import weakref

from ._ctypes_file import CtypesTransfers
from ._layer import core
from ._library import END_OF_FILE, NO_STREAM, OK, load

# Every open File in the order of opening (weakly: a dropped File is still
# collected and closes itself), for the close at interpreter exit.
_open_files = {}


class StreamError(OSError):
    """A transfer failed: the stream's error indicator is set (status -9).
    The indicator stays set, so every later read or write on the same file
    fails the same way. From read_many, values holds the values read before
    the error (an array.array); from write_many, written counts the values
    written before it."""

    def __init__(self, message, status, values=None, written=None):
        super().__init__(message)
        self.status = status
        self.values = values
        self.written = written


class _FileBase:
    """What File does alike in both layers; the transfers come from the
    layer (compiled: zorveka._core.File; ctypes: CtypesTransfers)."""

    def __init__(self, library, handle, name, mode, blocking=False):
        self._attach(library, handle, blocking)
        self.name = name
        self.mode = mode
        _open_files[id(self)] = weakref.ref(self)

    def __del__(self):
        # As Python's own files: closed when collected, with a ResourceWarning.
        if getattr(self, "handle", None) is None:
            return
        warnings.warn(f"unclosed file {self!r}", ResourceWarning, stacklevel=2, source=self)
        self.close()

    @property
    def closed(self):
        return self.handle is None

    def __repr__(self):
        state = "closed" if self.closed else "open"
        return f"<zorveka.File {self.name!r} mode={self.mode!r} {state}>"

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.close()

    def close(self):
        """Writes what is pending and closes; closing twice does nothing.
        The handle ends even when this raises."""
        handle = self._detach()
        if handle is None:
            return
        _open_files.pop(id(self), None)
        if self._library.Close(handle) != OK:
            raise OSError(f"closing {self.name!r} failed: pending bytes may be lost")

    def _raise_for(self, status, values=None, written=None):
        if status == END_OF_FILE:
            raise EOFError(f"end of file: {self.name!r}")
        if status == NO_STREAM and self.handle is None:
            raise ValueError("I/O operation on closed file")
        if status == NO_STREAM:
            raise ValueError(f"no open stream behind the handle of {self.name!r}")
        raise StreamError(f"stream error on {self.name!r}", status, values, written)


class File(_FileBase, core.File if core is not None else CtypesTransfers):
    """An open ZORVEKA handle. Use open_read/open_write, ideally in a with
    block. Reads return the value, or raise EOFError at end of file and
    StreamError on a stream error; writes return None or raise StreamError;
    close raises OSError when the pending bytes could not be written.

    read_many(kind, count) returns an array.array of up to count values of
    a kind (BYTE, INT16, INT32, FLOAT, DOUBLE_AS_FLOAT), fewer at end of
    file; write_many(kind, values) writes an iterable or buffer of numbers
    as BYTE, INT16, INT32, FLOAT or FLOAT_AS_DOUBLE and returns their number.
    Both still make one library call per value."""


if core is not None:
    core.adopt_methods(File)


def _blocking(name):
    """True unless name is a regular file: a FIFO, a device or a socket may
    wait for the other end, so every call on it runs without the GIL.
    Decided once, right after the open."""
    try:
        return not stat.S_ISREG(os.stat(name).st_mode)
    except (OSError, ValueError):
        return True


def _open(name, mode, library):
    library = library or load()
    handle = library._open(name, mode == "w")
    return File(library, handle, name, mode, _blocking(name))


@atexit.register
def _close_open_files():
    """At interpreter exit: closes every File still open, in the order they
    were opened, except those a thread is using without the GIL right now
    (blocked in a FIFO, say), which the library's own exit step handles."""
    for ref in list(_open_files.values()):
        file = ref()
        if file is None or file.closed or file._busy:
            continue
        try:
            file.close()
        except OSError:
            traceback.print_exc()


def open_read(name, library=None):
    """Opens an existing file for reading (str, bytes or path); raises the
    OSError subclass of the reason (FileNotFoundError, PermissionError...)
    with errno, strerror and filename if it cannot."""
    return _open(name, "r", library)


def open_write(name, library=None):
    """Creates or truncates a file and opens it for writing; raises the
    OSError subclass of the reason with errno, strerror and filename if it
    cannot."""
    return _open(name, "w", library)
