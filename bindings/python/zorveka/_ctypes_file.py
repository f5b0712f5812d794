"""The transfers of File in the ctypes layer: each one Python call into
ctypes per library function.

A read and its getter run under slot_lock with no Python bytecode between
taking the lock and releasing it: the four steps (take the lock, read the
handle and call the read, call the getter, release) are C callables chained
by map(), which never enters the bytecode loop, so no signal handler can
run on this thread while it holds the lock (a handler that reads a File
would wait for ever behind its own thread). Waiting for the lock may run
handlers, but the thread holds nothing then.

The handle goes to every call as a c_void_p box that close() empties:
ctypes reads the box when it makes the call, after the value's conversion
and, for a read, after the lock is taken. Each call puts a token in the
file's _calls before it reads the box and takes it out after the call has
returned (in the read chain: two more C callables, list.append and
list.remove). A read chain's token is None, any other call's an object of
its own, put in inside the call's try and taken out only if there (a
signal handler may raise between any two steps of Python code);
write_many holds one more, its thread's ident, for all its values. Tokens
are taken out by value, so each thread's stay its own whatever order the
calls end in. close() empties the box first and then waits for the other
threads' tokens to be gone, so a call either sees no handle (it gets 0 and
the closed file raises ValueError) or is waited for: no value ever reaches
a newer file that the library gave the same handle.

The garbage collector may run inside the chain (ctypes allocates), and so a
finaliser: one that reads a File would wait for the lock its own thread
holds. The compiled core's lock, which this layer uses whenever the core is
built, raises RuntimeError there instead; a Python without the core has a
threading.Lock, which would wait.

On a file that may wait (a FIFO, a device), reads run on a native thread
of their own that Ctrl-C cancels, and the main thread's writes run on a
thread aside that Ctrl-C leaves to finish alone (see _ctypes_wait)."""
import collections
import ctypes
import functools
import itertools
import operator
import sys
import threading
from array import array

from . import _convert, _ctypes_wait
from ._kinds import READS, WRITES
from ._layer import slot_lock
from ._library import END_OF_FILE, NO_STREAM, OK, STREAM_ERROR

# read function: the getter of its value (a float's raw 32 bits, see _float_of).
READS_GETTERS = {read: "_GetFloatBits" if get == "GetFloatVal" else get
                 for read, get, _ in READS.values()}

# Calls its argument: operator.call from 3.11 on, else a lookup of __call__.
_call = getattr(operator, "call", None) or operator.methodcaller("__call__")
# write_many's values per run of C code, between two looks for signals.
_CHUNK = 1 << 16
# write_many's values per thread aside, on a file that may wait.
_BATCH = 1 << 12
_FIRST = operator.itemgetter(0)
# The (status, value) of a read chain's results.
_PAIR = operator.itemgetter(2, 3)


class CtypesTransfers:
    """File's typed reads and writes, read_many and write_many, over a
    CtypesLibrary and a handle kept in _handle."""

    def _attach(self, library, handle, blocking=False):
        self._library = library
        self._handle = handle
        self._box = ctypes.c_void_p(handle)
        self._blocking = blocking
        self._aside = _ctypes_wait.Aside()  # writes run aside on a file that may wait
        self._calls = []  # one token per call under way (see the module's doc)
        enter, leave = (functools.partial(self._calls.append, None),
                        functools.partial(self._calls.remove, None))
        # read function: the six steps of one read (see the module's doc).
        self._steps = {read: (slot_lock.acquire, enter,
                              functools.partial(getattr(library, f"_{read}"), self._box),
                              getattr(library, get), leave, slot_lock.release)
                       for read, get in READS_GETTERS.items()}

    @property
    def _busy(self):
        """How many calls on this file are under way in other threads (a
        write_many whose iterable closes the file does not wait for itself)."""
        me = threading.get_ident()
        return sum(token != me for token in self._calls)

    def _forget_calls(self):
        """In the child of a fork: forgets the calls under way in the
        parent's other threads, which the child lacks (close would wait for
        them for ever). The forking thread's own write_many stays counted."""
        me = threading.get_ident()
        self._calls[:] = [token for token in self._calls if token == me]

    def _close_handle(self, handle):
        """Close of a handle this file has given up: cancelled by Ctrl-C in
        its wait on a file that may wait (the handle is then left open)."""
        close = self._library._Close
        if self._blocking:
            return _ctypes_wait.call(close, handle)
        return close(handle)

    def _detach(self):
        handle, self._handle = self._handle, None
        self._box.value = None
        return handle

    @property
    def handle(self):
        """The raw handle, for the library's own functions; None once closed."""
        return self._handle

    def read_byte(self):
        """Reads one unsigned byte (0..255)."""
        return self._read("ReadByte")

    def read_int16(self):
        """Reads a little-endian signed 16-bit integer."""
        return self._read("ReadInt16")

    def read_int32(self):
        """Reads a little-endian signed 32-bit integer."""
        return self._read("ReadInt32")

    def read_float(self):
        """Reads a single-precision float (returned as a Python float, exactly)."""
        return _float_of(self._read("ReadFloat"))

    def read_double_as_float(self):
        """Reads a double and returns it rounded to single precision."""
        return _float_of(self._read("ReadDoubleAsFloat"))

    def write_byte(self, value):
        """Writes the low 8 bits of an integer."""
        self._write("byte", value)

    def write_int16(self, value):
        """Writes the low 16 bits of an integer, little-endian."""
        self._write("int16", value)

    def write_int32(self, value):
        """Writes the low 32 bits of an integer, little-endian."""
        self._write("int32", value)

    def write_float(self, value):
        """Writes a number rounded to single precision (4 bytes); OverflowError beyond the single range."""
        self._write("float", value)

    def write_float_as_double(self, value):
        """Writes a number rounded to single precision, then widened to a double (8 bytes)."""
        self._write("float_as_double", value)

    def read_many(self, kind, count):
        """Reads up to count values of kind into an array.array (fewer at end
        of file); a stream error raises StreamError with the values read
        before it in its values, and any other exception (Ctrl-C) gets them
        in a values attribute too."""
        try:
            read_name, get_name, typecode = READS[kind]
        except (KeyError, TypeError):
            raise ValueError(f"unknown read kind {kind!r}") from None
        count = operator.index(count)
        if count > sys.maxsize:
            raise OverflowError("read_many: count is too large")
        if count < 0:
            raise ValueError("read_many: count must not be negative")
        self._open_handle()
        floats = typecode == "f"
        values = array(typecode)
        status = OK
        # A signal handler may raise between a read's chain and the append
        # of its value: the chain leaves its results in last, emptied
        # before each read, so the except clause can tell a value read but
        # not yet kept (values still at expected) and keep it.
        last = collections.deque(maxlen=1)
        expected = 0
        try:
            for _ in range(count):
                last.clear()
                expected = len(values)
                self._read_pair(read_name, last)
                status, value = last[0]
                if status != OK:
                    break
                if floats:
                    values.frombytes(bytes(value))
                else:
                    values.append(value)
        except BaseException as error:
            if last and last[0][0] == OK and len(values) == expected:
                value = last[0][1]
                values.frombytes(bytes(value)) if floats else values.append(value)
            _attach(error, "values", values)
            raise
        if status in (OK, END_OF_FILE):
            return values
        self._raise_for(status, values)

    def write_many(self, kind, values):
        """Writes every value of an iterable or buffer as kind; returns how
        many were written. A stream error raises StreamError with the number
        written before it in its written, and any other exception gets it in
        a written attribute too."""
        try:
            write = getattr(self._library, f"_{WRITES[kind]}")
        except (KeyError, TypeError):
            raise ValueError(f"unknown write kind {kind!r}") from None
        self._open_handle()
        if self._blocking:
            self._aside.settle()  # a write left running by Ctrl-C goes first
            if self._aside.wanted():
                return self._write_many_aside(kind, write, values)
        # The writes and their count run in C (map, takewhile, zip with
        # counters), so a signal handler that raises meanwhile finds every
        # value written already counted; takewhile stops at the first
        # status that is not OK, which left its argument counted in pulled
        # but not in counted. The handlers run between chunks.
        counted, pulled = itertools.count(), itertools.count()
        me = threading.get_ident()
        try:
            self._calls.append(me)
            arguments = map(_FIRST, zip(_convert.write_arguments(kind, values), pulled))
            statuses = map(write, itertools.repeat(self._box), arguments)
            pairs = zip(itertools.takewhile(operator.not_, statuses), counted)
            done, last = collections.deque(maxlen=1), -1  # the last (status, index) written
            while True:
                done.extend(itertools.islice(pairs, _CHUNK))
                now = done[0][1] if done else -1
                if now - last < _CHUNK:
                    break
                last = now
            written = next(counted)
            stopped = next(pulled) > written  # a write failed
        except BaseException as error:
            _attach(error, "written", next(counted))
            raise
        finally:
            _take_out(self._calls, me)
        if stopped:
            self._raise_for(NO_STREAM if self._handle is None else STREAM_ERROR, None, written)
        return written

    def _write_many_aside(self, kind, write, values):
        """write_many on a file that may wait, from the main thread, once
        the caller has settled any write an earlier Ctrl-C left running:
        batches of converted values are written on a thread aside while this one
        waits where signal handlers run (see _ctypes_wait.Aside). A
        handler's exception leaves the value then in flight to be written
        once or not at all, and the exception's written counts it once it
        has gone: it is final when the file's next write or close returns."""
        writes = _AsideWrites(write, self._box)
        me = threading.get_ident()
        try:
            self._calls.append(me)
            arguments = _convert.write_arguments(kind, values)
            while writes.status == OK:
                batch = list(itertools.islice(arguments, _BATCH))
                if not batch:
                    break
                self._aside.run(functools.partial(writes.run, batch), self._calls)
        except BaseException as error:
            writes.give_up(error)
            raise
        finally:
            _take_out(self._calls, me)
        if writes.status != OK:
            self._raise_for(NO_STREAM if self._handle is None else STREAM_ERROR, None, writes.written)
        return writes.written

    def _read_pair(self, read_name, last=None):
        """(status, value) of one read and its getter under slot_lock, also
        appended to last when given (by C code, before any signal handler
        can run); a closed file gets status NO_STREAM. On a file that may
        wait, the read runs on a thread of its own that Ctrl-C cancels."""
        if not self._blocking:
            if last is None:
                return tuple(map(_call, self._steps[read_name]))[2:4]
            # map(last.append, ...) keeps the pair with no bytecode between.
            collections.deque(map(last.append, map(_PAIR, map(tuple, map(
                functools.partial(map, _call), (self._steps[read_name],))))), 0)
            return last[0]
        read = getattr(self._library, f"_{read_name}")
        self._open_handle()  # a closed file raises before it waits for the lock
        with slot_lock:
            token = object()
            try:
                self._calls.append(token)
                status = _ctypes_wait.call(read, self._open_handle())
                value = getattr(self._library, READS_GETTERS[read_name])() if status == OK else None
            finally:
                _take_out(self._calls, token)
        if last is not None:
            last.append((status, value))
        return status, value

    def _read(self, read_name):
        status, value = self._read_pair(read_name)
        if status == OK:
            return value
        self._raise_for(status)

    def _write(self, kind, value):
        argument = _convert.write_argument(kind, value)
        status = self._call_write(getattr(self._library, f"_{WRITES[kind]}"), argument)
        if status != OK:
            self._raise_for(status)

    def _call_write(self, write, argument):
        if self._blocking:
            self._aside.settle()  # a write left running by Ctrl-C goes first
            if self._aside.wanted():
                return self._aside.run(functools.partial(write, self._box, argument),
                                       self._calls)
        token = object()
        try:
            self._calls.append(token)
            return write(self._box, argument)
        finally:
            _take_out(self._calls, token)

    def _open_handle(self):
        if self._handle is None:
            raise ValueError("I/O operation on closed file")
        return self._handle


class _AsideWrites:
    """The values of one write_many written batch by batch on a thread
    aside, and how many went; the caller stops them with give_up."""

    def __init__(self, write, box):
        self._write, self._box = write, box
        self.written = 0
        self.status = OK
        self._stop = False
        self._error = None
        self._guard = threading.Lock()

    def run(self, batch):
        """Writes the batch's arguments, up to a failed status or a stop (on
        the thread aside)."""
        try:
            for argument in batch:
                if self._stop:
                    break
                status = self._write(self._box, argument)
                if status != OK:
                    self.status = status
                    break
                self.written += 1
        finally:
            self._publish()

    def give_up(self, error):
        """Stops the writes after the one in flight; error's written counts
        every value that went, the one in flight too once it has."""
        self._stop = True
        self._error = error
        self._publish()

    def _publish(self):
        # Under the guard, whichever side comes last reads the final count.
        with self._guard:
            if self._error is not None:
                _attach(self._error, "written", self.written)


def _take_out(calls, token):
    """Takes token out of calls if it is there (one call: no handler can
    raise between the look and the removal)."""
    try:
        calls.remove(token)
    except ValueError:
        pass


def _attach(error, name, value):
    """Puts what a bulk call did before error on it, when it takes attributes."""
    try:
        setattr(error, name, value)
    except (AttributeError, TypeError):
        pass


def _float_of(raw):
    """The Python float of a _RawFloat result, every bit kept."""
    return _convert.widen(int.from_bytes(bytes(raw), sys.byteorder))
