"""A Python file object over one ZORVEKA handle."""
import threading

from ._library import END_OF_FILE, NO_STREAM, OK, file_name_bytes, load

# The library keeps the value of the last read in one process-wide slot per
# kind, so a read and the getter that fetches its value must not be split by
# another thread's read. Every File read holds this lock around the pair;
# code that calls ReadXxx/GetXxxVal directly from several threads should
# hold it too.
slot_lock = threading.Lock()


class StreamError(OSError):
    """A transfer failed: the stream's error indicator is set (status -9).
    The indicator stays set, so every later read or write on the same file
    fails the same way."""

    def __init__(self, message, status):
        super().__init__(message)
        self.status = status


class File:
    """An open ZORVEKA handle. Use open_read/open_write, ideally in a with
    block. Reads return the value, or raise EOFError at end of file and
    StreamError on a stream error; writes return None or raise StreamError;
    close raises OSError when the pending bytes could not be written."""

    def __init__(self, library, handle, name, mode):
        self._library = library
        self._handle = handle
        self.name = name
        self.mode = mode

    @property
    def closed(self):
        return self._handle is None

    @property
    def handle(self):
        """The raw handle, for the library's own functions; None once closed."""
        return self._handle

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
        if self._handle is None:
            return
        handle, self._handle = self._handle, None
        if self._library.Close(handle) != OK:
            raise OSError(f"closing {self.name!r} failed: pending bytes may be lost")

    def read_byte(self):
        """Reads one unsigned byte (0..255)."""
        return self._read(self._library.ReadByte, self._library.GetIntVal)

    def read_int16(self):
        """Reads a little-endian signed 16-bit integer."""
        return self._read(self._library.ReadInt16, self._library.GetIntVal)

    def read_int32(self):
        """Reads a little-endian signed 32-bit integer."""
        return self._read(self._library.ReadInt32, self._library.GetIntVal)

    def read_float(self):
        """Reads a single-precision float (returned as a Python float, exactly)."""
        return self._read(self._library.ReadFloat, self._library.GetFloatVal)

    def read_double_as_float(self):
        """Reads a double and returns it rounded to single precision."""
        return self._read(self._library.ReadDoubleAsFloat, self._library.GetFloatVal)

    def write_byte(self, value):
        """Writes the low 8 bits of an integer."""
        self._write(self._library.WriteByte, value)

    def write_int16(self, value):
        """Writes the low 16 bits of an integer, little-endian."""
        self._write(self._library.WriteInt16, value)

    def write_int32(self, value):
        """Writes the low 32 bits of an integer, little-endian."""
        self._write(self._library.WriteInt32, value)

    def write_float(self, value):
        """Writes a number rounded to single precision (4 bytes)."""
        self._write(self._library.WriteFloat, value)

    def write_float_as_double(self, value):
        """Writes a number rounded to single precision, then widened to a double (8 bytes)."""
        self._write(self._library.WriteFloatAsDouble, value)

    def _read(self, read, get):
        handle = self._open_handle()
        with slot_lock:
            status = read(handle)
            if status == OK:
                return get()
        self._raise_for(status)

    def _write(self, write, value):
        status = write(self._open_handle(), value)
        if status != OK:
            self._raise_for(status)

    def _open_handle(self):
        if self._handle is None:
            raise ValueError("I/O operation on closed file")
        return self._handle

    def _raise_for(self, status):
        if status == END_OF_FILE:
            raise EOFError(f"end of file: {self.name!r}")
        if status == NO_STREAM:
            raise ValueError(f"no open stream behind the handle of {self.name!r}")
        raise StreamError(f"stream error on {self.name!r}", status)


def _open(name, mode, library):
    library = library or load()
    opener = library.OpenRead if mode == "r" else library.OpenWrite
    handle = opener(file_name_bytes(name))
    if not handle:
        raise OSError(f"cannot open {name!r} for {'reading' if mode == 'r' else 'writing'}")
    return File(library, handle, name, mode)


def open_read(name, library=None):
    """Opens an existing file for reading (str, bytes or path); raises OSError if it cannot."""
    return _open(name, "r", library)


def open_write(name, library=None):
    """Creates or truncates a file and opens it for writing; raises OSError if it cannot."""
    return _open(name, "w", library)
