"""The ctypes layer's waits that give way to signal handlers (FIFO reads
on a thread of their own, writes on a thread aside): a handler's exception
may come at any instruction of them, and whatever it interrupts leaves no
thread running behind the caller's back, no signal blocked, and nothing
that waits for ever.

A trace function stands in for the handler: it raises at the n-th
instruction of the wait, for every n up to the wait's end."""
import _thread
import dis
import functools
import os
import signal
import struct
import sys
import threading
import time
import types
import unittest
from unittest import mock

import zorveka
from support import TempDirTest, library
from zorveka import _ctypes_file, _ctypes_wait
from zorveka._ctypes_file import CtypesTransfers
from zorveka._ctypes_library import CtypesLibrary
from zorveka._file import _FileBase


class CtypesFile(_FileBase, CtypesTransfers):
    pass


class Injected(BaseException):
    """What the stand-in handler raises."""


def _unfaithful(code):
    """The offsets in code where an exception raised by a trace function
    does not behave as a signal handler's: from 3.12 on, one raised at a
    backward jump skips the frame's own except clauses."""
    if sys.version_info < (3, 12):
        return frozenset()
    return frozenset(instruction.offset for instruction in dis.get_instructions(code)
                     if instruction.opname == "JUMP_BACKWARD")


def raising_at(n, codes, after_calls=False):
    """A trace function that raises Injected at the n-th instruction run in
    frames of codes (this thread only), counted across them. after_calls:
    only where a handler can raise from 3.11 on, as a call returns (and
    where Python's own with and finally blocks hold: a handler raising
    inside their cleanup, as 3.10 lets it, defeats them too)."""
    seen = [0]
    skipped = {code: _unfaithful(code) for code in codes}
    names = {code: {i.offset: i.opname for i in dis.get_instructions(code)} for code in codes}
    last = {}  # frame: the name of the instruction it ran last

    def local(frame, event, arg):
        frame.f_trace_opcodes = True  # 3.12 on: takes effect from the first line event
        if event != "opcode":
            return local
        before, last[frame] = last.get(frame), names[frame.f_code].get(frame.f_lasti)
        if frame.f_lasti in skipped[frame.f_code]:
            return local
        if after_calls and not (before or "CALL").startswith("CALL"):
            return local
        seen[0] += 1
        if seen[0] == n:
            raise Injected
        return local

    def tracer(frame, event, arg):
        if frame.f_code not in codes:
            return None
        frame.f_trace_opcodes = True
        return local

    return tracer


def _opcode_events():
    """Whether trace functions get opcode events here (3.12.0 and 3.12.1
    ignore f_trace_opcodes)."""
    events = []

    def local(frame, event, arg):
        frame.f_trace_opcodes = True
        events.append(event)
        return local

    def probe():
        return len(events)

    sys.settrace(lambda frame, *_: local if frame.f_code is probe.__code__ else None)
    try:
        probe()
    finally:
        sys.settrace(None)
    return "opcode" in events


def injected_at(n, codes, function, *arguments, after_calls=False):
    """function(*arguments) with Injected raised at its n-th instruction in
    codes (see raising_at); True if it was raised, False if the call ended
    first."""
    sys.settrace(raising_at(n, codes, after_calls))
    try:
        function(*arguments)
    except Injected:
        return True
    finally:
        sys.settrace(None)
    return False


def signal_mask():
    mask = _ctypes_wait._Sigset()
    _ctypes_wait._threads["pthread_sigmask"](signal.SIG_BLOCK, None, mask)
    return bytes(mask)


def ended_within(seconds, function, *arguments):
    """Whether function(*arguments), on a thread of its own, ended within seconds."""
    thread = threading.Thread(target=function, args=arguments, daemon=True)
    thread.start()
    thread.join(seconds)
    return not thread.is_alive()


@unittest.skipUnless(_ctypes_wait.AVAILABLE, "needs POSIX threads")
@unittest.skipUnless(_opcode_events(), "needs trace functions with opcode events")
class AHandlerRaisingAtAnyInstruction(TempDirTest):

    def fifo(self):
        """A FIFO, its other end held open (never blocking), and the ctypes
        layer's raw functions."""
        fifo = self.dir / "test.fifo"
        os.mkfifo(fifo)
        peer = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
        self.addCleanup(os.close, peer)
        return fifo, peer, CtypesLibrary(library.path)

    def sweep(self, attempt, last=1000, until_uninterrupted=True):
        """attempt(n) for n = 1, 2... below last, until the wait ends
        uninterrupted; attempt returns whether the stand-in raised and what
        went wrong. Returns the n at which the wait ended."""
        problems = {}
        for n in range(1, last):
            mask = signal_mask()
            interrupted, wrong = attempt(n)
            if signal_mask() != mask:
                wrong.append("signals left blocked")
                _ctypes_wait._threads["pthread_sigmask"](
                    signal.SIG_SETMASK, _ctypes_wait._Sigset.from_buffer_copy(mask), None)
            if not interrupted and not until_uninterrupted:
                wrong.append("the wait ended")
            if wrong:
                problems[n] = wrong
            if not interrupted and until_uninterrupted:
                break
        self.assertGreater(n, 10, "the stand-in handler raised nowhere")
        self.assertEqual(problems, {}, "instruction: what went wrong")
        return n

    def test_a_write_aside_runs_once_and_is_settled(self):
        codes = {_ctypes_wait.Aside.run.__code__,
                 _ctypes_wait._start_with_signals_blocked.__code__}

        def attempt(n):
            aside, runs, settled, calls = _ctypes_wait.Aside(), [], [], []
            # The write takes a while, so that one left running unsettled shows.
            interrupted = injected_at(n, codes, aside.run,
                                      lambda: time.sleep(0.01) or runs.append(n), calls)
            wrong = []
            if not ended_within(5, lambda: settled.append(aside.settle() or len(runs))):
                wrong.append("settle() waits for ever")
            elif calls:
                wrong.append("the call's token stayed: close() would wait for ever")
            time.sleep(0.03)
            if settled and settled[0] != len(runs):
                wrong.append("the write ran on after settle()")
            if len(runs) > 1:
                wrong.append("the write ran twice")
            if not interrupted and runs != [n]:
                wrong.append("an uninterrupted write did not run")
            return interrupted, wrong

        self.sweep(attempt)

    def test_a_read_is_cancelled_or_ends_and_leaves_no_thread_reading(self):
        # A FIFO read that waits: a thread left reading it would take the
        # value written next, which a direct read must get instead.
        fifo, peer, raw = self.fifo()
        handle = raw.OpenRead(os.fspath(fifo))
        self.addCleanup(raw.Close, handle)
        codes = {_ctypes_wait.call.__code__, _ctypes_wait._start_with_signals_blocked.__code__}

        def direct_read(got):
            got.append((raw.ReadInt32(handle), raw.GetIntVal()))

        def attempt(n, waiting):
            # waiting: the FIFO is empty, so the read waits; else a value is
            # there, which the interrupted read may or may not have taken.
            if not waiting:
                os.write(peer, struct.pack("<i", -n))
            interrupted = injected_at(n, codes, _ctypes_wait.call, raw._ReadInt32, handle)
            os.write(peer, struct.pack("<i", n))
            wrong, got = [], []
            while not got or got[-1] == (0, -n):
                if not ended_within(5, direct_read, got):
                    wrong.append("a thread left reading took the value")
                    os.write(peer, bytes(8))  # frees both readers
                    break
            if interrupted and waiting and got != [(0, n)] and not wrong:
                wrong.append(f"read {got}")
            return interrupted, wrong

        ended = self.sweep(lambda n: attempt(n, waiting=False))
        # With nothing to read, every instruction up to there is
        # interrupted while the thread waits.
        self.sweep(lambda n: attempt(n, waiting=True), last=ended + 1, until_uninterrupted=False)

    def test_a_call_on_a_file_leaves_no_call_counted(self):
        # close() waits for every call counted on the file: one counted
        # for ever would make it wait for ever.
        fifo, peer, raw = self.fifo()
        opened = {mode: CtypesFile(raw, getattr(raw, open_)(os.fspath(fifo)), fifo.name, mode,
                                   blocking=True)
                  for mode, open_ in (("w", "OpenWrite"), ("r", "OpenRead"))}
        for f in opened.values():
            self.addCleanup(f.close)
        wait = {_ctypes_wait.Aside.run.__code__, _ctypes_wait.call.__code__,
                _ctypes_wait._start_with_signals_blocked.__code__}
        cases = {  # the call, its own code, what to do before it
            "write_int32": (opened["w"].write_int32, {CtypesTransfers._write.__code__,
                                                      CtypesTransfers._call_write.__code__}, None),
            "write_many": (functools.partial(opened["w"].write_many, zorveka.INT32),
                           {CtypesTransfers.write_many.__code__,
                            CtypesTransfers._write_many_aside.__code__}, None),
            "read_int32": (lambda _: opened["r"].read_int32(),
                           {CtypesTransfers._read.__code__, CtypesTransfers._read_pair.__code__},
                           lambda n: os.write(peer, struct.pack("<i", n))),
        }
        for name, (method, codes, before) in cases.items():
            with self.subTest(name):
                f = opened[name[0]]

                def attempt(n):
                    if before is not None:
                        before(n)
                    interrupted = injected_at(n, codes | wait, method,
                                              [n] if name == "write_many" else n,
                                              after_calls=True)
                    f._aside.settle()
                    wrong = []
                    if f._busy:
                        wrong.append("a call stays counted: close() would wait for ever")
                        f._calls.clear()
                    return interrupted, wrong

                self.sweep(attempt)


@unittest.skipUnless(_ctypes_wait.AVAILABLE, "needs POSIX threads")
class AWriteLeftRunningIsSettledOnce(unittest.TestCase):
    """A handler's exception may come at any point of the waits around a
    write run aside, even right after a wait has taken its lock: the write
    runs once, and the next call settles it without waiting for ever."""

    class Lock:
        """A lock whose acquire number n does what raises[n] says: "before"
        raises in the wait (the lock stays free), "after" once it has the lock."""

        def __init__(self, raises):
            self._lock, self._raises, self._count = _thread.allocate_lock(), raises, 0

        def acquire(self):
            self._count += 1
            how = self._raises.get(self._count)
            if how == "before":
                raise KeyboardInterrupt
            self._lock.acquire()
            if how == "after":
                raise KeyboardInterrupt
            return True

        def release(self):
            self._lock.release()

    CASES = {  # acquire 1 makes the lock taken, 2 is the wait of run(), 3 that of settle()
        "the wait for the write took the lock": {2: "after"},
        "the settling took the lock": {2: "before", 3: "after"},
    }

    def test_cases(self):
        for name, raises in self.CASES.items():
            with self.subTest(name):
                aside, runs, go = _ctypes_wait.Aside(), [], threading.Event()
                fake = types.SimpleNamespace(allocate_lock=lambda: self.Lock(raises),
                                             start_new_thread=_thread.start_new_thread)
                if raises[2] == "after":
                    go.set()  # the write must end for the wait to take the lock
                with mock.patch.object(_ctypes_wait, "_thread", fake):
                    with self.assertRaises(KeyboardInterrupt):
                        aside.run(lambda: runs.append(go.wait(5)), [])
                    go.set()
                    if 3 in raises:
                        with self.assertRaises(KeyboardInterrupt):
                            aside.settle()
                settling = threading.Thread(target=aside.settle, daemon=True)
                settling.start()
                settling.join(5)
                self.assertFalse(settling.is_alive(), "settle() waits for a lock its thread holds")
                self.assertEqual(runs, [True])


if __name__ == "__main__":
    unittest.main()
