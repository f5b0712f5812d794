"""dump(): the records of a headerless file as a table or as CSV, printed
by the native command zorveka-dump (see _native), which reads the file
through the library's typed reads, so that it shows what a host reading the
file value by value gets; and read_records(), the same records as arrays."""
import operator
import os
import signal
import stat
import sys
import warnings
from dataclasses import dataclass

from . import _native
from ._layout import Layout

PROGRESS_MIN_BYTES = 64 << 20  # the command shows no progress line for smaller files


@dataclass(frozen=True)
class DumpSummary:
    """What dump() found: the file's size, its whole records and the bytes
    left over after them, and which records it printed."""

    path: str
    size: int
    record_size: int
    records: int
    left_over: int
    first: int
    shown: int

    @property
    def whole(self):
        """True when the size is a whole number of records."""
        return self.left_over == 0

    def __str__(self):
        """The summary line the command prints on standard error."""
        text = (f"{self.path}: {_counted(self.records, 'whole record')} of "
                f"{_counted(self.record_size, 'byte')}")
        if self.shown != self.records:
            text += f", {self.shown} shown from record {self.first}" if self.shown else ", none shown"
        if self.whole:
            return text + ", no bytes left over"
        return (text + f", {_counted(self.left_over, 'byte')} left over: the size, "
                f"{_counted(self.size, 'byte')}, is not a multiple of the record size")


class LayoutWarning(UserWarning):
    """A column whose values do not look like its type: the layout may not fit the file."""


def _counted(number, noun):
    return f"{number} {noun}" + ("" if number == 1 else "s")


def dump(path, layout, *, out=None, csv=False, count=None, skip=0, progress=None, check=True):
    """Prints the records of the file at path, a run of records of layout (a
    Layout or its letters: "b h i f d"), to out (sys.stdout by default): a
    header, then per record its number, its offset and its values, as
    aligned columns or, with csv, as comma-separated lines. Skips the first
    skip records and prints at most count. A float shows the shortest
    decimal that reads back as its 32 bits, a NaN its bits: nan(0x7fc00001);
    a d column, double_as_float, the double narrowed to a single.
    progress, a text stream, gets a progress line for files over
    PROGRESS_MIN_BYTES. With check, a column that does not look like its
    type gives a LayoutWarning. Returns a DumpSummary; raises ValueError for
    a bad layout or count, OSError when the file is no regular file or
    cannot be opened, EOFError when it ends before the size it had at the
    start, and BrokenPipeError when out's reader went away."""
    layout, arguments, summary = _prepare(path, layout, count, skip)
    if csv:
        arguments.append("--csv")
    if progress is not None:
        arguments.append("--progress")
    if not check:
        arguments.append("--no-check")
    out = sys.stdout if out is None else out
    status, lines, _ = _native.run(arguments, out=out, progress=progress)
    _raise_for(status, lines)
    for line in lines.splitlines():
        if ": warning: " in line:
            warnings.warn(line.split(": warning: ", 1)[1], LayoutWarning, stacklevel=2)
    return summary


def read_records(path, layout, *, count=None, skip=0):
    """The records of the file at path as a NumPy structured array with one
    field per column (named as dump names them; a d column, double_as_float,
    is the float32 that ReadDoubleAsFloat gives), or, without NumPy, as a
    dict of array.array columns by the same names. Read through the library
    by the native command, as dump() prints them; raises as dump() does."""
    _, arguments, _ = _prepare(path, layout, count, skip)
    arguments += ["--npy", "-", "--no-check"]
    status, lines, data = _native.run(arguments, out=sys.stdout, capture=True)
    _raise_for(status, lines)
    try:
        import numpy
    except ImportError:
        return _columns(data)
    import io
    return numpy.lib.format.read_array(io.BytesIO(data))


def _prepare(path, layout, count, skip):
    """The layout, the command's arguments and the summary of a dump."""
    layout = layout if isinstance(layout, Layout) else Layout(layout)
    skip = _not_negative("skip", skip)
    size = _regular_file_size(path)
    records, left_over = divmod(size, layout.size)
    first = min(skip, records)
    shown = records - first
    arguments = [os.fspath(path), "--layout", layout.text, "--skip", str(skip)]
    if count is not None:
        shown = min(shown, _not_negative("count", count))
        arguments += ["--count", str(count)]
    return layout, arguments, DumpSummary(os.fspath(path), size, layout.size, records, left_over,
                                          first, shown)


def _raise_for(status, lines):
    """Raises what a failed run of the command means."""
    if status in (0, 1):
        return
    if status == -getattr(signal, "SIGPIPE", 13) or status == 141:
        raise BrokenPipeError("the reader of the output went away")
    errors = [line.split(": error: ", 1)[1] for line in lines.splitlines() if ": error: " in line]
    message = errors[-1] if errors else f"{_native.COMMAND} ended with status {status}: {lines}"
    if "ended before" in message:
        raise EOFError(message)
    raise OSError(message)


def _columns(data):
    """The columns of a .npy of records as array.array, without NumPy: the
    header's descr names each field and its type; records are packed."""
    import array
    import ast
    import struct
    (length,) = struct.unpack_from("<H", data, 8)
    header = ast.literal_eval(data[10:10 + length].decode("latin-1"))
    codes = {"|u1": "B", "<i2": "h", "<i4": "i", "<f4": "f"}
    fields = []
    for name, code in header["descr"]:
        fields.append((name[1] if isinstance(name, tuple) else name, codes[code]))
    sizes = [array.array(code).itemsize for _, code in fields]
    record = sum(sizes)
    start = 10 + length
    columns, offset = {}, start
    for (name, code), size in zip(fields, sizes):
        column = bytearray(size * header["shape"][0])
        for byte in range(size):  # every byte of the field at once, by a strided slice
            column[byte::size] = data[offset + byte::record]
        values = array.array(code, bytes(column))
        if sys.byteorder == "big":
            values.byteswap()
        columns[name] = values
        offset += size
    return columns


def _not_negative(name, value):
    value = operator.index(value)
    if value < 0:
        raise ValueError(f"{name} must not be negative, not {value}")
    return value


def _regular_file_size(path):
    """The size of a regular file; the library cannot tell a size, and only a
    regular file's size says how many records it holds."""
    status = os.stat(path)
    if not stat.S_ISREG(status.st_mode):
        raise OSError(f"{os.fspath(path)!r} is not a regular file: its records cannot be counted")
    return status.st_size
