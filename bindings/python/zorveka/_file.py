"""A Python file object over one ZORVEKA handle."""
import os
import stat
import time
import warnings
import weakref

from ._ctypes_file import CtypesTransfers
from ._layer import core
from ._library import END_OF_FILE, NO_STREAM, OK, load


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


# Every File alive, for the child of a fork to forget the calls that were
# under way in the parent's other threads.
_files = weakref.WeakSet()


class _FileBase:
    """What File does alike in both layers; the transfers come from the
    layer (compiled: zorveka._core.File; ctypes: CtypesTransfers).

    Every transfer counts itself in _busy while it uses the handle without
    the GIL; close() takes the handle away first (so new calls raise
    ValueError), then waits until no call is left, and only then closes it:
    the library may hand the same handle value to the next open, and a
    call still under way would reach that newer file."""

    _closing = None  # the handle of a close that was interrupted while it waited

    def __init__(self, library, handle, name, mode, blocking=False):
        self._attach(library, handle, blocking)
        self.name = name
        self.mode = mode
        _files.add(self)

    def __del__(self, _warn=warnings.warn, _warning=ResourceWarning):
        # As Python's own files: closed when collected, with a ResourceWarning,
        # closed first so that a warning turned into an error (-W error) does
        # not leave the handle open. No call can be under way: each holds a
        # reference to the file. Globals may be gone at shutdown, hence the
        # defaults.
        try:
            handle = self._detach() or self._closing
        except AttributeError:  # __init__ failed before the handle was attached
            return
        if handle is None:
            return
        message = f"unclosed file <zorveka.File {self.name!r} mode={self.mode!r}>"
        self._closing = None
        self._close_handle(handle)
        _warn(message, _warning, stacklevel=2, source=self)

    def __reduce_ex__(self, protocol):
        # An open handle belongs to one process and one object: a copy
        # would close it for the original, a pickle could not reopen it.
        raise TypeError(f"cannot pickle {type(self).__name__!r} object")

    def __copy__(self):
        raise TypeError(f"cannot copy {type(self).__name__!r} object")

    def __deepcopy__(self, memo):
        raise TypeError(f"cannot copy {type(self).__name__!r} object")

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
        """Waits for the calls under way on this file in other threads,
        writes what is pending and closes; new calls raise ValueError from
        the start. Closing twice does nothing. When a signal handler raises
        while close waits (Ctrl-C), the file stays closed for new calls and
        a later close() finishes the job (or the collector, or the
        library's own exit step). Raises OSError when the pending bytes
        could not be written."""
        handle = self._detach() or self._closing
        if handle is None:
            return
        self._closing = handle
        pause = 0.0001
        while self._busy:
            time.sleep(pause)  # a Ctrl-C here leaves _closing for the next close
            pause = min(pause * 2, 0.005)
        status = self._close_handle(handle)  # a Ctrl-C in a wait here also leaves _closing
        self._closing = None
        if status != OK:
            raise OSError(f"closing {self.name!r} failed: the last bytes written (up to 4096 "
                          "still pending in the library's buffer) did not all reach the file")

    def _raise_for(self, status, values=None, written=None):
        """Raises the exception of a failed status; a bulk call's values
        read, or count written, go with it."""
        name = self.name
        error = None
        if status == END_OF_FILE:
            error = EOFError(f"end of file {name!r}: no whole value left; the bytes of a value "
                             "cut short, if any, were consumed, and every later read ends the "
                             "same way")
        elif status == NO_STREAM and self.handle is None:
            error = ValueError("I/O operation on closed file")
        elif status == NO_STREAM:
            error = ValueError(f"no open stream behind the handle of {name!r}; nothing was done")
        if error is not None:
            if values is not None:
                error.values = values
            if written is not None:
                error.written = written
            raise error
        if self.mode == "r":
            what = (f"a transfer on {name!r} failed (an OS read error, or a write on a file "
                    "opened for reading): no value was read or written")
        else:
            what = (f"a transfer on {name!r} failed (an OS write error, or a read on a file "
                    "opened for writing): a chunk of up to 4096 bytes written before may be "
                    "lost, and later ones may still reach the file, shifted; treat the file as "
                    "damaged")
        if values is not None:
            what += f"; the {len(values)} values read before it are in this error's values"
        if written is not None:
            what += f"; {written} values of this call were accepted before it (written)"
        raise StreamError(what + ". The stream's error indicator stays set: every later "
                          "transfer fails too", status, values, written)


class File(_FileBase, core.File if core is not None else CtypesTransfers):
    """An open ZORVEKA handle. Use open_read/open_write, ideally in a with
    block. Reads return the value, or raise EOFError at end of file and
    StreamError on a stream error; writes return None or raise StreamError;
    close raises OSError when the pending bytes could not be written.

    read_many(kind, count) returns an array.array of up to count values of
    a kind (BYTE, INT16, INT32, FLOAT, DOUBLE_AS_FLOAT), fewer at end of
    file; write_many(kind, values) writes an iterable or buffer of numbers
    as BYTE, INT16, INT32, FLOAT or FLOAT_AS_DOUBLE and returns their number.
    Both still make one library call per value. When either fails part-way
    (a stream error, Ctrl-C, any exception), the exception carries what was
    done: values (the array of the values read) or written (the count)."""


if core is not None:
    core.adopt_methods(File)


def _forget_calls_in_child():
    for file in list(_files):
        file._forget_calls()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_forget_calls_in_child)


def _file_kind(name):
    """(st_dev, st_ino, regular) of name, or None when it cannot be stat'ed."""
    try:
        info = os.stat(name)
    except (OSError, ValueError):
        return None
    return info.st_dev, info.st_ino, stat.S_ISREG(info.st_mode)


def _open(name, mode, library):
    """Opens name. A file that is not a regular one (a FIFO, a device, a
    socket) may wait for the other end, so every call on it runs without the
    GIL and gives way to signals. The library keeps its descriptor to
    itself, so the kind is read from the name just before and just after the
    open: only a regular file at both times, the same file both times, is
    taken as one; a name swapped in between counts as one that may wait."""
    library = library or load()
    before = _file_kind(name)
    handle = library._open(name, mode == "w")
    after = _file_kind(name)
    regular = after is not None and after[2] and (before == after or before is None and mode == "w")
    return File(library, handle, name, mode, not regular)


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
