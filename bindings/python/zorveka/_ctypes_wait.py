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
import collections
import ctypes
import functools
import operator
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


# Calls its argument: operator.call from 3.11 on, else a lookup of __call__.
_call = getattr(operator, "call", None) or operator.methodcaller("__call__")


def _start_with_signals_blocked(starts, steps):
    """The calls starts (each of no argument) with every signal blocked on
    this thread, for a thread they start to take none (each must reach a
    thread that runs handlers). Blocking, the starts and putting the mask
    back run in C with no bytecode between, appending their results to
    steps as they return: a signal handler's exception comes before them
    all or after them all, and steps[1:] tells how far they got. An
    exception of a start goes on once the mask is back."""
    previous = _Sigset()
    mask = _threads["pthread_sigmask"]
    try:
        steps.extend(map(_call, (functools.partial(mask, signal.SIG_BLOCK, _EVERY_SIGNAL, previous),
                                 *starts,
                                 functools.partial(mask, signal.SIG_SETMASK, previous, None))))
    except BaseException:
        if steps:  # blocked, and a start raised
            mask(signal.SIG_SETMASK, previous, None)
        raise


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
    thread, result = ctypes.c_ulong(), ctypes.c_void_p()
    # A handler may raise at the return of any call here. Whether the
    # thread was created, and whether it has been joined, are recorded in C
    # as the calls return, so that exactly a thread that runs unjoined is
    # cancelled and joined, and a joined one is never touched again.
    created, joined = [], []
    try:
        _start_with_signals_blocked((functools.partial(
            _threads["pthread_create"], ctypes.byref(thread), None, address, argument),), created)
        if created[1] != 0:
            return function(argument)
        while not joined or joined[-1] != 0:
            deadline = time.time() + _PERIOD
            until = _Timespec(int(deadline), int(deadline % 1 * 1e9))
            joined.extend(map(_threads["pthread_timedjoin_np"], (thread,), (ctypes.byref(result),),
                              (ctypes.byref(until),)))
    except BaseException:
        if created[1:2] == [0] and joined[-1:] != [0]:
            collections.deque(map(_call, (
                functools.partial(_threads["pthread_cancel"], thread),
                functools.partial(_threads["pthread_join"], thread, ctypes.byref(result)))), 0)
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

    def run(self, work, calls):
        """work() on a thread aside, waiting for it; its result, or its
        exception raised here. A token of the call is in the list calls
        while work() may run (close waits for it to go). A signal handler's
        exception goes on at once and leaves work() running. Where no
        thread starts, work() runs here."""
        done = _thread.allocate_lock()
        done.acquire()
        outcome = []
        token = object()

        def body():
            try:
                outcome.append((True, work()))
            except BaseException as error:
                outcome.append((False, error))
            finally:
                calls.remove(token)
                done.release()

        # A handler may raise at the return of any call here: the token's
        # entry and the thread's start are recorded in C as they return (see
        # _start_with_signals_blocked), so that a thread that started is
        # always left to settle() and one that did not never is, and the
        # token is in calls exactly when body() is to take it out.
        launched = []
        try:
            try:
                _start_with_signals_blocked(
                    (functools.partial(calls.append, token),
                     functools.partial(_thread.start_new_thread, body, ())), launched)
            except RuntimeError:  # no new thread at the interpreter's shutdown
                body()
            done.acquire()
        except BaseException:
            if len(launched) > 2:
                self._left = (os.getpid(), done, outcome)
            raise
        done.release()
        returned, value = outcome[0]
        if returned:
            return value
        raise value
