"""Threads around one File and around the slot lock: close waits for the
calls under way and no value reaches another file; the slot lock keeps
every read out of another's read and getter, serves its waiters in arrival
order and hands itself over to them; a File is no value to copy.

Each case fails by an assertion, not by a timeout: the threads that wait
are watched with bounded joins, and released before the test ends."""
import copy
import os
import pickle
import struct
import threading
import time
import unittest

import zorveka
from support import TempDirTest, exit_status_of_forked, library
from zorveka._ctypes_library import CtypesLibrary

try:
    from zorveka import _core
except ImportError:
    _core = None

PAUSE = 0.3  # how long a thread that must wait is watched waiting


def started(target, *args):
    """A started daemon thread running target; its exception, if any, in .errors."""
    errors = []

    def run():
        try:
            target(*args)
        except BaseException as error:  # reported by the test
            errors.append(error)

    thread = threading.Thread(target=run, daemon=True)
    thread.errors = errors
    thread.start()
    return thread


@unittest.skipUnless(hasattr(os, "mkfifo"), "needs FIFOs")
class CloseWaitsForCallsInFlight(TempDirTest):
    def fifo(self, name):
        path = self.dir / name
        os.mkfifo(path)
        return path

    def test_a_read_in_flight_is_waited_for_and_takes_no_value_of_a_newer_file(self):
        fifo = self.fifo("in.fifo")
        peer = os.open(fifo, os.O_RDWR)
        self.addCleanup(os.close, peer)
        f = zorveka.open_read(fifo)
        got = []
        reader = started(lambda: got.append(f.read_int32()))
        time.sleep(PAUSE)  # the reader waits in the FIFO
        closer = started(f.close)
        closer.join(PAUSE)
        self.assertTrue(closer.is_alive(), "close did not wait for the read under way")
        self.assertTrue(f.closed)
        refused = started(f.read_int32)  # new calls are refused at once
        refused.join(PAUSE)
        self.assertFalse(refused.is_alive(), "a new call waited behind the one under way")
        self.assertEqual([type(error) for error in refused.errors], [ValueError])
        newer = self.dir / "newer.bin"
        newer.write_bytes(struct.pack("<i", 666))
        os.write(peer, struct.pack("<i", 7))
        reader.join(10)
        closer.join(10)
        self.assertEqual((reader.errors, closer.errors, got), ([], [], [7]))
        with zorveka.open_read(newer) as g:  # the newer file kept its value
            self.assertEqual(g.read_int32(), 666)

    def test_a_write_in_flight_is_waited_for_and_reaches_no_newer_file(self):
        # A bulk write is many calls: close waits for the one under way and
        # the rest are refused.
        fifo = self.fifo("out.fifo")
        peer = os.open(fifo, os.O_RDWR | os.O_NONBLOCK)
        self.addCleanup(os.close, peer)
        f = zorveka.open_write(fifo)
        values = list(range(200_000))  # far more than the pipe holds
        writer = started(f.write_many, zorveka.INT32, values)
        time.sleep(PAUSE)  # the writer waits for room in the pipe
        closer = started(f.close)
        closer.join(PAUSE)
        self.assertTrue(closer.is_alive(), "close did not wait for the write under way")
        newer = self.dir / "newer.bin"
        g = zorveka.open_write(newer)  # may get the same handle value as f had
        received = bytearray()
        deadline = time.monotonic() + 30
        while (writer.is_alive() or closer.is_alive()) and time.monotonic() < deadline:
            try:
                received += os.read(peer, 1 << 16)
            except BlockingIOError:
                time.sleep(0.001)
        try:
            while True:
                received += os.read(peer, 1 << 16)
        except BlockingIOError:
            pass
        g.close()
        # The bulk call stops at the close, with ValueError saying how many
        # of its values were written: exactly those reached the FIFO, none
        # the newer file.
        self.assertEqual(closer.errors, [])
        self.assertEqual([type(error) for error in writer.errors], [ValueError])
        written = writer.errors[0].written
        self.assertGreater(written, 0)
        self.assertEqual(bytes(received), struct.pack(f"<{written}i", *values[:written]))
        self.assertEqual(newer.read_bytes(), b"")

    @unittest.skipUnless(hasattr(os, "fork"), "needs fork")
    def test_a_child_forked_during_a_call_in_flight_closes_without_waiting(self):
        # The child has no thread running the parent's read: its close must
        # not wait for it.
        fifo = self.fifo("forked.fifo")
        peer = os.open(fifo, os.O_RDWR)
        self.addCleanup(os.close, peer)
        f = zorveka.open_read(fifo)
        reader = started(f.read_int32)
        time.sleep(PAUSE)  # the reader waits in the FIFO
        status = exit_status_of_forked(lambda: f.close() or 0, 5)
        self.assertIsNotNone(status, "the child's close waited for a call of a thread it does not have")
        self.assertTrue(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status)
        os.write(peer, struct.pack("<i", 7))  # the parent's read still ends as it should
        reader.join(10)
        f.close()
        self.assertEqual(reader.errors, [])


class SlotLockKeepsReadsApart(TempDirTest):
    """A read and its getter under the slot lock: while another thread holds
    it between a raw read and its getter, no File read may change the slot."""

    def test_no_file_read_runs_while_another_thread_holds_the_lock(self):
        raw = CtypesLibrary(library.path)
        held = self.file_with(struct.pack("<i", 1111), "held.bin")
        other = self.file_with(struct.pack("<3i", 2222, 3333, 4444), "other.bin")
        reads = [("read_int32", lambda f: f.read_int32()),
                 ("read_many", lambda f: f.read_many(zorveka.INT32, 2))]
        for name, read in reads:
            with self.subTest(read=name), zorveka.open_read(other) as f:
                handle = raw.OpenRead(held)
                try:
                    with zorveka.slot_lock:
                        self.assertEqual(raw.ReadInt32(handle), zorveka.OK)
                        reader = started(read, f)
                        reader.join(PAUSE)
                        self.assertEqual(raw.GetIntVal(), 1111,
                                         f"{name} changed the slot between a read and its getter")
                        self.assertTrue(reader.is_alive(), f"{name} ran without the slot lock")
                    reader.join(10)
                    self.assertEqual(reader.errors, [])
                finally:
                    raw.Close(handle)


@unittest.skipIf(_core is None, "the queue and the hand-over are the compiled lock's")
class SlotLockOrder(TempDirTest):
    def waiter(self, order, name):
        def wait():
            with zorveka.slot_lock:
                order.append(name)
        return started(wait)

    def wait_for_waiters(self, count):
        deadline = time.monotonic() + 10
        while zorveka.slot_lock._waiters() < count:
            self.assertLess(time.monotonic(), deadline, "a waiter never queued")
            time.sleep(0.001)

    def test_waiters_are_served_in_arrival_order(self):
        order = []
        with zorveka.slot_lock:
            threads = []
            for name in ("first", "second", "third"):
                threads.append(self.waiter(order, name))
                self.wait_for_waiters(len(threads))
        for thread in threads:
            thread.join(10)
        self.assertEqual(order, ["first", "second", "third"])

    def test_the_hand_over_makes_the_waiter_the_owner(self):
        # The releasing thread hands the lock to the waiter: asked for it
        # again, it must wait for the new owner, not take itself for the
        # owner (which it would refuse as waiting for itself).
        taken, release = threading.Event(), threading.Event()

        def new_owner():
            with zorveka.slot_lock:
                taken.set()
                release.wait(10)

        zorveka.slot_lock.acquire()
        owner = started(new_owner)
        self.wait_for_waiters(1)
        zorveka.slot_lock.release()
        self.assertTrue(taken.wait(10))
        threading.Timer(PAUSE, release.set).start()
        try:
            self.assertTrue(zorveka.slot_lock.acquire())  # waits until new_owner lets go
        finally:
            release.set()
        zorveka.slot_lock.release()
        owner.join(10)
        self.assertEqual(owner.errors, [])

    def test_a_holder_asking_again_gets_an_error_instead_of_waiting_for_itself(self):
        # As a finaliser that reads a File does when the collector runs it
        # inside a ctypes-layer read that holds the lock.
        with zorveka.open_read(self.file_with(struct.pack("<i", 5))) as f:
            with zorveka.slot_lock:
                with self.assertRaises(RuntimeError):
                    f.read_int32()
                with self.assertRaises(RuntimeError):
                    zorveka.slot_lock.acquire()
                self.assertFalse(zorveka.slot_lock.acquire(timeout=0.01))
            self.assertEqual(f.read_int32(), 5)  # nothing was consumed

    def test_a_timeout_that_is_not_a_number_is_refused(self):
        with self.assertRaises(ValueError):
            zorveka.slot_lock.acquire(timeout=float("nan"))
        self.assertFalse(zorveka.slot_lock.locked())


class NoCopies(TempDirTest):
    def test_copy_deepcopy_and_pickle_raise_typeerror_as_io_does(self):
        with zorveka.open_write(self.dir / "c.bin") as f:
            for attempt in (copy.copy, copy.deepcopy, pickle.dumps):
                with self.subTest(attempt=attempt.__name__):
                    with self.assertRaises(TypeError):
                        attempt(f)
            f.write_int32(3)
        self.assertEqual((self.dir / "c.bin").read_bytes(), struct.pack("<i", 3))


if __name__ == "__main__":
    unittest.main()
