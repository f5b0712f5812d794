"""dump(): the records of a headerless file as a table or as CSV, read
through the library's typed reads, so that it shows what a host reading the
file value by value gets."""
import operator
import os
import stat
import sys
import time
from dataclasses import dataclass

from ._file import open_read
from ._kinds import BYTE, INT16, INT32
from ._layout import FLOAT_KINDS, Layout
from ._single_text import single_text

PROGRESS_MIN_BYTES = 64 << 20  # smaller files are read before a progress line would help
_BULK_VALUES = 1 << 12  # values per read_many when every field has one kind (the
# lines of a chunk stay in the caches: two to three times faster than 1 << 16)
_MIXED_RECORDS = 1 << 10  # records per write when the kinds differ
_SKIP_BYTES = 1 << 20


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
        text = (f"{self.path}: {_counted(self.records, 'whole record')} of "
                f"{_counted(self.record_size, 'byte')}")
        if self.shown != self.records:
            text += f", {self.shown} shown from record {self.first}" if self.shown else ", none shown"
        if self.whole:
            return text + ", no bytes left over"
        return (text + f", {_counted(self.left_over, 'byte')} left over: the size, "
                f"{_counted(self.size, 'byte')}, is not a multiple of the record size")


def _counted(number, noun):
    return f"{number} {noun}" + ("" if number == 1 else "s")


def dump(path, layout, *, out=None, csv=False, count=None, skip=0, progress=None,
         library=None):
    """Prints the records of the file at path, a run of records of layout (a
    Layout or its letters: "b h i f d"), to out (sys.stdout by default): a
    header, then per record its number, its offset and its values, as
    aligned columns or, with csv, as comma-separated lines. Skips the first
    skip records and prints at most count. A float shows the shortest
    decimal that reads back as its 32 bits, a NaN its bits: nan(0x7fc00001).
    progress, a text stream, gets a progress line for files over
    PROGRESS_MIN_BYTES. Returns a DumpSummary; raises ValueError for a bad
    layout or count, OSError when the file is no regular file or cannot be
    opened, and EOFError when it ends before the size it had at the start."""
    layout = layout if isinstance(layout, Layout) else Layout(layout)
    skip = _not_negative("skip", skip)
    size = _regular_file_size(path)
    records, left_over = divmod(size, layout.size)
    first = min(skip, records)
    shown = records - first
    if count is not None:
        shown = min(shown, _not_negative("count", count))
    out = sys.stdout if out is None else out
    row = _row_format(layout, csv, first + shown)
    meter = None
    if progress is not None and size > PROGRESS_MIN_BYTES:
        meter = _Progress(progress, (first + shown) * layout.size)
    with open_read(path, library) as f:
        out.write(row % ("record", "offset", *layout.names))
        try:
            _skip(f, first * layout.size, meter)
            _print_records(f, layout, range(first, first + shown), row, out, meter)
        except EOFError:
            raise EOFError(f"{path}: the file ended before the {size} bytes it had when "
                           "the dump began") from None
        finally:
            if meter is not None:
                meter.clear()
    return DumpSummary(os.fspath(path), size, layout.size, records, left_over, first, shown)


def _print_records(f, layout, numbers, row, out, meter):
    """Reads and prints the records numbered numbers, a chunk at a time."""
    homogeneous = len(layout.runs) == 1
    step = max(1, _BULK_VALUES // len(layout.kinds)) if homogeneous else _MIXED_RECORDS
    read = _read_homogeneous if homogeneous else _read_mixed
    for start in range(numbers.start, numbers.stop, step):
        chunk = range(start, min(start + step, numbers.stop))
        columns = read(f, layout, len(chunk))
        offsets = range(chunk.start * layout.size, chunk.stop * layout.size, layout.size)
        out.write("".join(map(row.__mod__, zip(chunk, offsets, *columns))))
        if meter is not None:
            meter.advance(len(chunk) * layout.size)


def _read_homogeneous(f, layout, records):
    """The columns of records records whose fields share one kind: one
    read_many for them all."""
    kind, fields = layout.kinds[0], len(layout.kinds)
    values = f.read_many(kind, records * fields)
    if len(values) != records * fields:
        raise EOFError
    if kind in FLOAT_KINDS:
        bits = memoryview(values).cast("B").cast("I")
        return [map(single_text, bits[j::fields]) for j in range(fields)]
    return [values] if fields == 1 else [values[j::fields] for j in range(fields)]


def _read_mixed(f, layout, records):
    """The columns of records records of mixed kinds: one typed read per
    integer, one read_many per run of floats (which keeps a NaN's bits)."""
    columns = [[] for _ in layout.kinds]
    readers = {BYTE: f.read_byte, INT16: f.read_int16, INT32: f.read_int32}
    steps = []
    for kind, column, fields in layout.runs:
        if kind in FLOAT_KINDS or fields > 1:
            steps.append((None, kind, column, fields))
        else:
            steps.append((readers[kind], kind, column, 1))
    for _ in range(records):
        for read_one, kind, column, fields in steps:
            if read_one is not None:
                columns[column].append(read_one())
                continue
            values = f.read_many(kind, fields)
            if len(values) != fields:
                raise EOFError
            if kind in FLOAT_KINDS:
                values = map(single_text, memoryview(values).cast("B").cast("I"))
            for target, value in zip(columns[column:column + fields], values):
                target.append(value)
    return columns


def _skip(f, count, meter):
    """Reads count bytes through the library and drops them (it cannot seek)."""
    while count:
        got = len(f.read_many(BYTE, min(count, _SKIP_BYTES)))
        if not got:
            raise EOFError
        count -= got
        if meter is not None:
            meter.advance(got)


def _row_format(layout, csv, end):
    """The %-format of a line: record number, offset, then the values (%
    with a tuple costs about half of str.format with arguments)."""
    if csv:
        return ",".join(["%s"] * (2 + len(layout.kinds))) + "\n"
    widths = [max(len("record"), len(str(max(end - 1, 0)))),
              max(len("offset"), len(str(max(end - 1, 0) * layout.size)))]
    widths += [max(len(name), width) for name, width in zip(layout.names, layout.widths)]
    return "  ".join(f"%{width}s" for width in widths) + "\n"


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


class _Progress:
    """A line on a terminal, rewritten in place at most five times a second."""

    def __init__(self, stream, total):
        self.stream, self.total, self.done, self.due, self.width = stream, max(total, 1), 0, 0.0, 0

    def advance(self, count):
        self.done += count
        now = time.monotonic()
        if now >= self.due:
            self.due = now + 0.2
            line = (f"dump: {100 * self.done // self.total}% of "
                    f"{self.total / (1 << 20):.0f} MiB")
            self.width = max(self.width, len(line))
            self.stream.write("\r" + line.ljust(self.width))
            self.stream.flush()

    def clear(self):
        if self.width:
            self.stream.write("\r" + " " * self.width + "\r")
            self.stream.flush()
