"""Calls of the ctypes layer that may wait for ever (a FIFO with no writer,
a quiet socket) and still give way to Ctrl-C.

The library retries an OS call that a signal interrupts, so a thread
blocked inside it never comes back to run Python's signal handlers. But its
waits are thread cancellation points that undo the transfer under way (no
byte lost or doubled) and leave the handle usable. So the call runs on a
native thread of its own, started by pthread_create with the library
function itself as the thread's start routine: every function that takes
one pointer-sized argument (OpenRead, OpenWrite, Close and the reads) has
the register use of a start routine on the ABIs this runs on (x86-64,
AArch64, i386), and its 32-bit status comes back zero-extended as the
thread's result, which PTHREAD_CANCELED (all bits set) cannot be. The
caller waits for the thread in short timed joins, between which Python
runs the signal handlers; when one raises, the thread is cancelled in its
wait and joined before the exception goes on.

Writes take two arguments, which no start routine gets: a write to a full
pipe through the ctypes layer waits until the pipe drains (the compiled
core cancels it like the rest). Without POSIX threads (Windows) every call
simply waits, as ctypes calls do."""
import ctypes
import signal
import sys
import time

_CANCELED = ctypes.c_void_p(-1).value  # PTHREAD_CANCELED
_PERIOD = 0.05  # seconds between two looks for a signal handler's exception


class _Timespec(ctypes.Structure):
    _fields_ = [("tv_sec", ctypes.c_long), ("tv_nsec", ctypes.c_long)]


def _posix_threads():
    """libc's thread functions, or None where there are none to be had."""
    if sys.platform == "win32" or not hasattr(signal, "pthread_sigmask"):
        return None
    try:
        libc = ctypes.CDLL(None)  # the process's own symbols: libc's among them
        functions = {name: getattr(libc, name) for name in
                     ("pthread_create", "pthread_timedjoin_np", "pthread_cancel", "pthread_join")}
    except (OSError, AttributeError):
        return None
    thread = ctypes.c_ulong
    functions["pthread_create"].argtypes = [ctypes.POINTER(thread), ctypes.c_void_p,
                                            ctypes.c_void_p, ctypes.c_void_p]
    functions["pthread_timedjoin_np"].argtypes = [thread, ctypes.POINTER(ctypes.c_void_p),
                                                  ctypes.POINTER(_Timespec)]
    functions["pthread_cancel"].argtypes = [thread]
    functions["pthread_join"].argtypes = [thread, ctypes.POINTER(ctypes.c_void_p)]
    for function in functions.values():
        function.restype = ctypes.c_int
    return functions


_threads = _posix_threads()
AVAILABLE = _threads is not None and ctypes.sizeof(ctypes.c_void_p) in (4, 8)


def _status(result):
    """A start routine's 32-bit status from the thread's pointer result."""
    return ctypes.c_int32(result & 0xFFFFFFFF).value


def call(function, argument, result_is_status=True, abandon=None):
    """function(argument) on a thread of its own, waiting in a way that lets
    signal handlers run; returns its result (an int status, or the handle
    as an int or None). A handler's exception cancels the call (nothing
    moved, the handle whole) and goes on; a call that had ended meanwhile
    is given to abandon (an open's handle, to close). Without threads, a
    plain call."""
    if not AVAILABLE:
        return function(argument)
    address = ctypes.cast(function, ctypes.c_void_p).value
    thread = ctypes.c_ulong()
    # The thread takes no signal: each must reach a thread that runs handlers.
    previous = signal.pthread_sigmask(signal.SIG_BLOCK, signal.valid_signals())
    try:
        created = _threads["pthread_create"](ctypes.byref(thread), None, address, argument)
    finally:
        signal.pthread_sigmask(signal.SIG_SETMASK, previous)
    if created != 0:
        return function(argument)
    result = ctypes.c_void_p()
    try:
        while True:
            deadline = time.time() + _PERIOD
            until = _Timespec(int(deadline), int(deadline % 1 * 1e9))
            if _threads["pthread_timedjoin_np"](thread, ctypes.byref(result), ctypes.byref(until)) == 0:
                break
    except BaseException:
        _threads["pthread_cancel"](thread)
        _threads["pthread_join"](thread, ctypes.byref(result))
        if abandon is not None and result.value not in (None, _CANCELED):
            abandon(result.value if not result_is_status else _status(result.value))
        raise
    value = result.value or 0
    if value == _CANCELED:  # cancelled from elsewhere: nothing happened
        raise InterruptedError("the call was cancelled")
    return _status(value) if result_is_status else (value or None)
