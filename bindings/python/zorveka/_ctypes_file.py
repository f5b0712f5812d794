"""The transfers of File in the ctypes layer: each one Python call into
ctypes per library function."""
import ctypes
import operator
import sys
from array import array

from ._kinds import READS, WRITES
from ._layer import slot_lock
from ._library import END_OF_FILE, OK


class CtypesTransfers:
    """File's typed reads and writes, read_many and write_many, over a
    CtypesLibrary and a handle kept in _handle."""

    def _attach(self, library, handle):
        self._library = library
        self._handle = handle

    def _detach(self):
        handle, self._handle = self._handle, None
        return handle

    @property
    def handle(self):
        """The raw handle, for the library's own functions; None once closed."""
        return self._handle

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

    def read_many(self, kind, count):
        """Reads up to count values of kind into an array.array (fewer at end
        of file); a stream error raises StreamError with the values read
        before it in its values."""
        try:
            read_name, get_name, typecode = READS[kind]
        except (KeyError, TypeError):
            raise ValueError(f"unknown read kind {kind!r}") from None
        count = operator.index(count)
        if count < 0:
            raise ValueError("read_many: count must not be negative")
        handle = self._open_handle()
        read, get = getattr(self._library, read_name), getattr(self._library, get_name)
        values = array(typecode)
        status = OK
        with slot_lock:  # once for the whole loop, as the compiled core does
            for _ in range(count):
                status = read(handle)
                if status != OK:
                    break
                values.append(get())
        if status in (OK, END_OF_FILE):
            return values
        self._raise_for(status, values)

    def write_many(self, kind, values):
        """Writes every value of an iterable or buffer as kind; returns how
        many were written. A stream error raises StreamError with the number
        written before it in its written."""
        try:
            write = getattr(self._library, WRITES[kind])
        except (KeyError, TypeError):
            raise ValueError(f"unknown write kind {kind!r}") from None
        self._open_handle()
        written = 0
        for value in _items(values):
            status = write(self._open_handle(), value)
            if status != OK:
                self._raise_for(status, None, written)
            written += 1
        return written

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


def _items(values):
    """The values to pass one by one: the items of a buffer of singles as
    c_float, so that a signalling NaN keeps its bits (a Python float would
    quiet it), anything else as it iterates."""
    try:
        view = memoryview(values)
    except TypeError:
        return values
    native = ("f", "=f", "<f") if sys.byteorder == "little" else ("f", "=f")
    if view.format not in native or not view.c_contiguous:
        return values
    data = view.cast("B")
    return (ctypes.c_float.from_buffer_copy(data, offset) for offset in range(0, len(data), 4))
