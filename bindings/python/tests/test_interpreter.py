"""The binding as a citizen of the interpreter: blocked calls let other
threads run and the interpreter exit, the slot lock serves its waiters in
turn, honours timeouts, survives fork and signal handlers, dropped files
close themselves, and subinterpreters get their own types. Every scenario
that could hang runs in a child process with a timeout, or under
faulthandler's bound."""
import array
import faulthandler
import os
import signal
import struct
import subprocess
import sys
import textwrap
import threading
import time
import unittest
import warnings

import zorveka
from support import TempDirTest, exit_status_of_forked, library
from zorveka._ctypes_library import CtypesLibrary

try:
    from zorveka import _core
except ImportError:
    _core = None

BOUND = 60  # seconds any in-process scenario may take before it fails with a traceback


def run_python(code, *args, timeout=30):
    """Runs code in a fresh interpreter of this layer; (stdout, the
    monotonic time it ended). A hang fails at the timeout."""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path), PYTHONWARNINGS="ignore")
    result = subprocess.run([sys.executable, "-c", textwrap.dedent(code), *map(str, args)],
                            env=env, capture_output=True, text=True, timeout=timeout)
    ended = time.monotonic()
    if result.returncode != 0:
        raise AssertionError(f"child failed ({result.returncode}): {result.stderr}")
    return result.stdout, ended


class Bounded(TempDirTest):
    def setUp(self):
        super().setUp()
        faulthandler.dump_traceback_later(BOUND, exit=True)
        self.addCleanup(faulthandler.cancel_dump_traceback_later)

    def values_file(self, name, first, count):
        path = self.dir / name
        path.write_bytes(array.array("i", range(first, first + count)).tobytes())
        return path


@unittest.skipUnless(hasattr(os, "mkfifo"), "needs FIFOs")
class BlockedCalls(Bounded):
    # The child blocks a daemon thread in a call on a FIFO nobody serves,
    # keeps a written file open, shows that the main thread still runs, and
    # exits: the exit must not wait for the blocked thread, and must write
    # the open file out.
    SCRIPT = """
        import os, sys, threading, time, zorveka
        fifo, mode, out = sys.argv[1:4]
        if mode != "open":
            peer = os.open(fifo, os.O_RDWR)  # the other end, never served
        ready = threading.Event()

        def blocked():
            if mode == "open":
                ready.set()
                zorveka.open_read(fifo)
            elif mode == "write":
                f = zorveka.open_write(fifo)
                ready.set()
                f.write_many(zorveka.INT32, range(10**6))  # more than the pipe holds
            else:
                f = zorveka.open_read(fifo)
                ready.set()
                f.read_many(zorveka.INT32, 3) if mode == "read_many" else f.read_int32()

        kept = zorveka.open_write(out)
        kept.write_int32(1234)
        threading.Thread(target=blocked, daemon=True).start()
        ready.wait()
        time.sleep(0.2)
        deadline, turns = time.monotonic() + 0.2, 0
        while time.monotonic() < deadline:
            turns += 1
        print(turns, time.monotonic(), flush=True)
        """

    def test_a_daemon_thread_blocked_on_a_fifo_stops_neither_threads_nor_exit(self):
        for mode in ("open", "read", "read_many", "write"):
            with self.subTest(mode=mode):
                fifo, out = self.dir / f"{mode}.fifo", self.dir / f"{mode}.out"
                os.mkfifo(fifo)
                stdout, ended = run_python(self.SCRIPT, fifo, mode, out)
                turns, printed = stdout.split()
                self.assertGreater(int(turns), 0)
                self.assertLess(ended - float(printed), 1.0, "the exit waited")
                self.assertEqual(out.read_bytes(), struct.pack("<i", 1234))

    def test_a_read_that_returns_while_the_interpreter_finalises_does_no_harm(self):
        # The daemon thread's read returns during finalisation: it must not
        # crash the process on its way back into the interpreter (CPython
        # ends or parks such a thread when it asks for the GIL).
        script = """
            import gc, os, sys, threading, time, zorveka
            fifo = sys.argv[1]
            peer = os.open(fifo, os.O_RDWR)
            ready = threading.Event()

            def reader():
                f = zorveka.open_read(fifo)
                ready.set()
                f.read_int32()
                os.write(1, b"returned into Python\\n")

            threading.Thread(target=reader, daemon=True).start()
            ready.wait()

            class WakeAtFinalisation:
                def __del__(self):
                    os.write(peer, bytes(4))
                    os.write(1, b"woken\\n")
                    time.sleep(0.2)  # the reader's read returns meanwhile

            # Garbage in a cycle with the collector off: the collection at
            # finalisation, after the interpreter stops serving threads, is
            # what finds it.
            gc.disable()
            waker = WakeAtFinalisation()
            waker.cycle = waker
            del waker
            """
        fifo = self.dir / "late.fifo"
        os.mkfifo(fifo)
        stdout, _ = run_python(script, fifo)
        self.assertEqual(stdout.split(), ["woken"])


@unittest.skipIf(_core is None, "the ordered hand-over is the compiled lock's")
class SlotLockHandOver(Bounded):
    def test_a_waiter_behind_a_raw_reader_gets_the_lock_in_turn(self):
        # The raw reader takes the lock again right after releasing it; the
        # lock must hand over to the thread already waiting.
        raw = CtypesLibrary(library.path)
        handle = raw.OpenRead(self.values_file("raw.bin", 0, 1_000_000))
        stop = threading.Event()

        def raw_reader():
            while not stop.is_set():
                with zorveka.slot_lock:
                    if raw.ReadInt32(handle) != zorveka.OK:
                        break
                    raw.GetIntVal()

        thread = threading.Thread(target=raw_reader)
        thread.start()
        waits = []
        try:
            with zorveka.open_read(self.values_file("mine.bin", 7, 50)) as f:
                for i in range(50):
                    started = time.monotonic()
                    self.assertEqual(f.read_int32(), 7 + i)
                    with zorveka.slot_lock:
                        waits.append(time.monotonic() - started)
                    time.sleep(0.001)
        finally:
            stop.set()
            thread.join()
            raw.Close(handle)
        # Without the hand-over the waits ran to seconds; the 10 ms figure
        # is bench/python_bench.py's to measure.
        self.assertLess(max(waits), 0.5, waits)


class SlotLock(Bounded):
    def hold_lock_in_thread(self, seconds):
        held, done = threading.Event(), threading.Event()

        def holder():
            with zorveka.slot_lock:
                held.set()
                done.wait(seconds)

        thread = threading.Thread(target=holder)
        thread.start()
        held.wait()
        self.addCleanup(thread.join)
        self.addCleanup(done.set)
        return done

    def test_acquire_honours_its_timeout(self):
        self.hold_lock_in_thread(3)
        for timeout in (0.05, 0.2):
            with self.subTest(timeout=timeout):
                started = time.monotonic()
                self.assertFalse(zorveka.slot_lock.acquire(timeout=timeout))
                self.assertGreaterEqual(time.monotonic() - started, timeout * 0.9)
                self.assertLess(time.monotonic() - started, timeout + 1.0)

    @unittest.skipUnless(hasattr(os, "fork"), "needs fork")
    def test_a_child_forked_while_another_thread_holds_the_lock_reads(self):
        path = self.values_file("fork.bin", 41, 3)
        self.hold_lock_in_thread(10)

        def child():
            with zorveka.open_read(path) as f:
                ok = f.read_int32() == 41 and f.read_many(zorveka.INT32, 2).tolist() == [42, 43]
            with zorveka.slot_lock:
                pass
            return 0 if ok else 3

        status = exit_status_of_forked(child, 20)
        self.assertIsNotNone(status, "the forked child hung")
        self.assertTrue(os.WIFEXITED(status) and os.WEXITSTATUS(status) == 0, status)

    @unittest.skipUnless(hasattr(signal, "setitimer"), "needs interval timers")
    def test_signal_handlers_that_read_files_never_wait_for_their_own_thread(self):
        # A timer's handler reads a File while the main thread reads Files,
        # some of the time waiting for the lock behind a raw reader thread.
        script = """
            import signal, sys, threading, zorveka
            from zorveka._ctypes_library import CtypesLibrary
            main_path, handler_path, raw_path, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
            raw = CtypesLibrary(zorveka.load().path)
            raw_handle = raw.OpenRead(raw_path)
            stop = threading.Event()

            def raw_reader():
                while not stop.is_set():
                    with zorveka.slot_lock:
                        if raw.ReadInt32(raw_handle) != zorveka.OK:
                            break
                        raw.GetIntVal()

            handler_file = zorveka.open_read(handler_path)
            seen, running = [], []

            def handler(*_):
                if running:  # the next tick came while this one read: skip it, or they nest for ever
                    return
                running.append(True)
                try:
                    seen.append(handler_file.read_int32())
                finally:
                    running.pop()

            signal.signal(signal.SIGALRM, handler)
            thread = threading.Thread(target=raw_reader)
            thread.start()
            signal.setitimer(signal.ITIMER_REAL, 0.0003, 0.0003)
            with zorveka.open_read(main_path) as f:
                wrong = sum(f.read_int32() != i for i in range(count))
            signal.setitimer(signal.ITIMER_REAL, 0)
            stop.set()
            thread.join()
            print(wrong, len(seen), seen == list(range(10**6, 10**6 + len(seen))))
            """
        count = 30_000
        stdout, _ = run_python(script, self.values_file("main.bin", 0, count),
                               self.values_file("handler.bin", 10**6, 200_000),
                               self.values_file("raw.bin", 0, 2_000_000), count, timeout=120)
        wrong, handled, in_order = stdout.split()
        self.assertEqual((wrong, in_order), ("0", "True"))
        self.assertGreater(int(handled), 0)


class Finalisation(Bounded):
    def test_a_dropped_file_is_closed_with_a_resourcewarning(self):
        path = self.dir / "dropped.bin"
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always", ResourceWarning)
            f = zorveka.open_write(path)
            f.write_int32(7)
            del f
        self.assertEqual([w.category for w in caught], [ResourceWarning])
        self.assertIn("dropped.bin", str(caught[0].message))
        self.assertEqual(path.read_bytes(), struct.pack("<i", 7))

    def test_more_dropped_files_than_the_library_has_handles(self):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ResourceWarning)
            for i in range(1200):
                zorveka.open_write(self.dir / f"f{i % 7}.bin").write_byte(i % 256)

    def test_files_open_at_exit_are_written_out_and_left_open_for_finalisers(self):
        # Nothing the binding does at exit closes a File that code can still
        # reach: the library's own exit step writes what is pending.
        script = """
            import sys, zorveka
            kept = [zorveka.open_write(name) for name in sys.argv[1:]]
            for number, f in enumerate(kept):
                f.write_int32(number)
            """
        names = [str(self.dir / f"{letter}.bin") for letter in "cab"]
        run_python(script, *names)
        for number, name in enumerate(names):
            with open(name, "rb") as f:
                self.assertEqual(f.read(), struct.pack("<i", number))

    def test_finalisers_and_generators_write_their_trailers_at_exit(self):
        # As with Python's own files: a suspended generator's finally block
        # and a __del__ still write when the interpreter ends. (A File in a
        # cycle of garbage may be finalised before its neighbours, as
        # Python's own files may.)
        script = """
            import sys, zorveka
            first, second = sys.argv[1:3]

            def records(f):
                try:
                    while True:
                        f.write_int32((yield))
                finally:
                    f.write_int32(-1)  # the trailer

            writer = records(zorveka.open_write(first))
            next(writer)
            writer.send(5)

            class Trailer:
                def __init__(self, f):
                    self.f = f
                    f.write_int32(9)

                def __del__(self):
                    self.f.write_int32(-2)

            kept = Trailer(zorveka.open_write(second))
            """
        names = [self.dir / f"{name}.bin" for name in ("generator", "finaliser")]
        run_python(script, *names)
        self.assertEqual([name.read_bytes() for name in names],
                         [struct.pack("<2i", 5, -1), struct.pack("<2i", 9, -2)])

    def test_the_first_open_may_come_from_a_finaliser_at_shutdown(self):
        script = """
            import gc, sys, zorveka

            class Late:
                def __del__(self, zorveka=zorveka, name=sys.argv[1]):
                    with zorveka.open_write(name) as f:
                        f.write_int32(42)

            gc.disable()  # collected by the last pass, after sys.meta_path is gone
            late = Late()
            late.cycle = late
            del late
            """
        path = self.dir / "late.bin"
        run_python(script, path)
        self.assertEqual(path.read_bytes(), struct.pack("<i", 42))

    def test_dropped_files_are_closed_under_warnings_as_errors(self):
        # pytest's filterwarnings = error turns the ResourceWarning into an
        # exception inside __del__: the file must be closed all the same,
        # or the library's 509 handles run out.
        script = """
            import sys, zorveka
            for i in range(1200):
                zorveka.open_write(sys.argv[1]).write_byte(i % 256)
            print("done")
            """
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
        env.pop("PYTHONWARNINGS", None)
        result = subprocess.run([sys.executable, "-W", "error::ResourceWarning", "-c",
                                 textwrap.dedent(script), str(self.dir / "x.bin")],
                                env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual((result.returncode, result.stdout), (0, "done\n"), result.stderr[-2000:])
        self.assertIn("ResourceWarning: unclosed file", result.stderr)


class Subinterpreters(TempDirTest):
    def test_an_isolated_subinterpreter_refuses_the_import_rather_than_race(self):
        # From 3.12 on a subinterpreter may have a GIL of its own, where the
        # core cannot load: a lock of its own would let its reads take the
        # other interpreters' values, so the import fails instead.
        script = """
            import sys
            try:
                import _interpreters as interpreters  # 3.13
                interpreter = interpreters.create()  # isolated by default
                failure = interpreters.run_string(interpreter, "import zorveka")
                print(failure.type.__name__ if failure else "imported", failure and failure.msg)
            except ImportError:
                try:
                    import _xxsubinterpreters as interpreters  # 3.12
                    interpreter = interpreters.create(isolated=True)
                except (ImportError, TypeError):
                    print("skip")
                    sys.exit(0)
                try:
                    interpreters.run_string(interpreter, "import zorveka")
                    print("imported")
                except interpreters.RunFailedError as failure:
                    print(failure)
            """
        if sys.version_info < (3, 12):
            self.skipTest("no subinterpreters with a GIL of their own before CPython 3.12")
        stdout, _ = run_python(script)
        if stdout.strip() == "skip":
            self.skipTest("no subinterpreters with a GIL of their own in this Python")
        self.assertIn("ImportError", stdout)
        self.assertIn("subinterpreter", stdout)

    def test_a_subinterpreter_gets_arrays_of_its_own_type(self):
        # The subinterpreter imports zorveka after the main interpreter did,
        # and the main one reads again after it: each gets its own array type.
        script = """
            import array, sys
            try:
                from _testcapi import run_in_subinterp
            except ImportError:
                print("skip")
                sys.exit(0)
            import zorveka
            path, result = sys.argv[1], sys.argv[2]
            code = "\\n".join([
                "import array, zorveka",
                f"with zorveka.open_read({path!r}) as f: values = f.read_many(zorveka.INT32, 3)",
                f"out = open({result!r}, 'w')",
                "out.write(f'{type(values) is array.array} {values.tolist()} {zorveka.LAYER}')",
                "out.close()"])
            status = run_in_subinterp(code)
            with zorveka.open_read(path) as f:
                values = f.read_many(zorveka.INT32, 3)
            with open(result) as got:
                print(status, got.read(), type(values) is array.array, zorveka.LAYER)
            """
        path = self.dir / "v.bin"
        path.write_bytes(struct.pack("<3i", 4, 5, 6))
        stdout, _ = run_python(script, path, self.dir / "result.txt")
        if stdout.strip() == "skip":
            self.skipTest("no _testcapi.run_in_subinterp in this Python")
        self.assertEqual(stdout.split(), ["0", "True", "[4,", "5,", "6]", zorveka.LAYER, "True",
                                          zorveka.LAYER])


if __name__ == "__main__":
    unittest.main()
