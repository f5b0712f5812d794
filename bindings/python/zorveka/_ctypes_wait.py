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

Writes take two arguments, which no start routine gets, and a Python
thread cannot be cancelled safely (a cancellation that lands in its wait
for the GIL would leave the GIL's mutex locked for good). So a write from
the main thread runs on a Python thread aside (Aside) while the caller
waits where signal handlers run: a handler's exception goes on at once,
and the write left running ends on its own when the pipe makes room (or
fails), the value written once or not at all. The next write of the same
file waits for it first, so the values keep their order. Without POSIX
threads (Windows) every call simply waits, as ctypes calls do."""
import _thread
import ctypes
import os
import signal
import sys
import threading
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
                     ("pthread_create", "pthread_timedjoin_np", "pthread_cancel", "pthread_join",
                      "pthread_sigmask", "sigfillset")}
    except (OSError, AttributeError):
        return None
    thread = ctypes.c_ulong
    functions["pthread_create"].argtypes = [ctypes.POINTER(thread), ctypes.c_void_p,
                                            ctypes.c_void_p, ctypes.c_void_p]
    functions["pthread_timedjoin_np"].argtypes = [thread, ctypes.POINTER(ctypes.c_void_p),
                                                  ctypes.POINTER(_Timespec)]
    functions["pthread_cancel"].argtypes = [thread]
    functions["pthread_join"].argtypes = [thread, ctypes.POINTER(ctypes.c_void_p)]
    functions["pthread_sigmask"].argtypes = [ctypes.c_int, ctypes.c_void_p, ctypes.c_void_p]
    functions["sigfillset"].argtypes = [ctypes.c_void_p]
    for function in functions.values():
        function.restype = ctypes.c_int
    return functions


_threads = _posix_threads()
AVAILABLE = _threads is not None and ctypes.sizeof(ctypes.c_void_p) in (4, 8)
# sigset_t: 1,024 bits in glibc and musl. libc's own calls on it cost a
# microsecond where the signal module's sets cost a hundred.
_Sigset = ctypes.c_ubyte * 128
_EVERY_SIGNAL = _Sigset()
if AVAILABLE:
    _threads["sigfillset"](_EVERY_SIGNAL)


def _block_signals():
    """Blocks every signal on this thread, for a thread it starts to take
    none (each must reach a thread that runs handlers); returns the mask
    to put back."""
    previous = _Sigset()
    _threads["pthread_sigmask"](signal.SIG_BLOCK, _EVERY_SIGNAL, previous)
    return previous


def _restore_signals(previous):
    _threads["pthread_sigmask"](signal.SIG_SETMASK, previous, None)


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
    previous = _block_signals()
    try:
        created = _threads["pthread_create"](ctypes.byref(thread), None, address, argument)
    finally:
        _restore_signals(previous)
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


class Aside:
    """Calls of one file run on a Python thread of their own while the main
    thread waits for them in a lock's acquire, which signal handlers
    interrupt. An interrupted caller leaves the call running; settle()
    waits for it (interruptibly), and callers settle before every call on
    the file, run aside or not."""

    __slots__ = ("_left",)

    def __init__(self):
        # (pid, lock, outcome) of a call left running: the lock is released
        # once its outcome is in. The child of a fork has no such thread,
        # and ignores it.
        self._left = None

    @staticmethod
    def wanted(_finalizing=sys.is_finalizing, _ident=_thread.get_ident,
               _main=threading.main_thread):
        """Whether a call is worth running aside: only the main thread runs
        signal handlers, and at shutdown no thread may start (finalisers
        may write then, when module globals may be gone: hence the defaults)."""
        return AVAILABLE and not _finalizing() and _ident() == _main().ident

    def settle(self):
        """Waits until the call an interrupted caller left running has ended."""
        left = self._left
        if left is not None:
            pid, done, outcome = left
            if pid == os.getpid() and not outcome:  # a done held here has its outcome
                done.acquire()
                done.release()
            self._left = None

    def run(self, work, ended):
        """work() on a thread aside, waiting for it; its result, or its
        exception raised here. ended() runs on that thread once work() has
        returned or raised. A signal handler's exception goes on at once and
        leaves work() running. Where no thread starts, work() runs here."""
        done = _thread.allocate_lock()
        done.acquire()
        outcome = []
        started = []

        def body():
            try:
                outcome.append((True, work()))
            except BaseException as error:
                outcome.append((False, error))
            finally:
                ended()
                done.release()

        # A handler may raise at any call's return here: the thread's start
        # is recorded in C, with no bytecode between, so that a thread that
        # started is always left to settle() and one that did not never is.
        try:
            previous = _block_signals()  # each signal must reach the waiting main thread
            try:
                started.extend(map(_thread.start_new_thread, (body,), ((),)))
            except RuntimeError:  # no new thread at the interpreter's shutdown
                pass
            finally:
                _restore_signals(previous)
            if not started:
                body()
            done.acquire()
        except BaseException:
            if started:
                self._left = (os.getpid(), done, outcome)
            raise
        done.release()
        returned, value = outcome[0]
        if returned:
            return value
        raise value
