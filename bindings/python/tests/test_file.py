"""The File layer: values instead of statuses, exceptions instead of
negative results, and close that reports a lost final write."""
import array
import errno
import os
import subprocess
import sys
import threading
import unittest

import zorveka
from support import TempDirTest, library, single
from zorveka._ctypes_library import CtypesLibrary


class RoundTrip(TempDirTest):
    def test_with_blocks_write_and_read_every_type(self):
        path = self.dir / "records.bin"
        with zorveka.open_write(path) as out:
            out.write_byte(0xA0)
            out.write_int16(-1000)
            out.write_int32(100000)
            out.write_float(1.5)
            out.write_float_as_double(0.1)
        self.assertTrue(out.closed)
        with zorveka.open_read(str(path)) as f:
            self.assertEqual(
                [f.read_byte(), f.read_int16(), f.read_int32(), f.read_float(),
                 f.read_double_as_float()],
                [0xA0, -1000, 100000, 1.5, single(0.1)])
            with self.assertRaises(EOFError):
                f.read_byte()

    def test_end_of_file_is_sticky_and_a_cut_value_is_consumed(self):
        with zorveka.open_read(self.file_with(b"\x01\x02\x03")) as f:
            with self.assertRaises(EOFError):
                f.read_int32()
            with self.assertRaises(EOFError):
                f.read_byte()

    def test_file_name_with_embedded_null_raises_valueerror(self):
        with self.assertRaises(ValueError):
            zorveka.open_write(str(self.dir / "a\0b"))
        self.assertFalse((self.dir / "a").exists())

    def test_a_failed_open_raises_the_oserror_of_its_reason(self):
        # The library leaves errno as the failing OS call set it.
        (self.dir / "plain").write_bytes(b"")
        cases = [(zorveka.open_read, self.dir / "missing.bin", FileNotFoundError, errno.ENOENT),
                 (zorveka.open_write, self.dir / "no" / "such.bin", FileNotFoundError, errno.ENOENT),
                 (zorveka.open_write, self.dir, IsADirectoryError, errno.EISDIR),
                 (zorveka.open_read, self.dir / "plain" / "x", NotADirectoryError, errno.ENOTDIR)]
        if os.name == "posix" and os.geteuid() != 0:  # root opens anything
            locked = self.dir / "locked.bin"
            locked.write_bytes(b"")
            locked.chmod(0)
            cases.append((zorveka.open_read, locked, PermissionError, errno.EACCES))
        for opener, name, error, number in cases:
            with self.subTest(name=name):
                with self.assertRaises(error) as raised:
                    opener(name)
                self.assertEqual(raised.exception.errno, number)
                self.assertEqual(raised.exception.strerror, os.strerror(number))
                self.assertEqual(raised.exception.filename, name)

    def test_closed_file_refuses_transfers_and_closes_again_quietly(self):
        f = zorveka.open_write(self.dir / "c.bin")
        f.close()
        f.close()
        self.assertIsNone(f.handle)
        with self.assertRaises(ValueError):
            f.write_byte(1)
        with self.assertRaises(ValueError):
            f.read_byte()


class Failures(TempDirTest):
    def test_transfer_against_the_direction_fails_both_ways_from_then_on(self):
        with zorveka.open_read(self.file_with(b"\x01\x02")) as f:
            with self.assertRaises(zorveka.StreamError) as raised:
                f.write_byte(1)
            self.assertEqual(raised.exception.status, zorveka.STREAM_ERROR)
            with self.assertRaises(zorveka.StreamError):
                f.read_byte()

    @unittest.skipUnless(os.path.exists("/dev/full"), "needs /dev/full")
    def test_write_that_overflows_the_buffer_into_a_full_device_raises(self):
        with self.assertRaises(OSError):  # close also fails: nothing reached the device
            with zorveka.open_write("/dev/full") as f:
                for _ in range(4096):
                    f.write_byte(0)
                with self.assertRaises(zorveka.StreamError):
                    f.write_byte(0)

    @unittest.skipUnless(os.path.exists("/dev/full"), "needs /dev/full")
    def test_close_raises_when_the_pending_bytes_cannot_be_written(self):
        f = zorveka.open_write("/dev/full")
        f.write_int32(1)  # accepted into the buffer
        with self.assertRaises(OSError):
            f.close()
        self.assertTrue(f.closed)


class Messages(TempDirTest):
    """Each exception says what happened and what it cost."""

    def test_each_failure_says_what_it_cost(self):
        with zorveka.open_read(self.file_with(b"\x01\x02\x03")) as f:
            with self.assertRaisesRegex(EOFError, "cut short.*consumed"):
                f.read_int32()
        with zorveka.open_read(self.file_with(b"\x01\x02")) as f:
            with self.assertRaisesRegex(zorveka.StreamError, "no value was read or written.*"
                                        "stays set"):
                f.write_byte(1)
        with zorveka.open_write(self.dir / "w.bin") as f:
            with self.assertRaisesRegex(zorveka.StreamError, "read on a file opened for writing.*"
                                        "damaged.*stays set"):
                f.read_byte()
        if os.path.exists("/dev/full"):
            f = zorveka.open_write("/dev/full")
            f.write_many(zorveka.BYTE, bytes(4096))
            with self.assertRaisesRegex(zorveka.StreamError, "up to 4096 bytes.*damaged; 0 "
                                        "values of this call were accepted"):
                f.write_many(zorveka.BYTE, bytes(4097))
            with self.assertRaisesRegex(OSError, "did not all reach the file"):
                f.close()


class ProcessEnd(TempDirTest):
    def test_file_never_closed_is_written_out_when_python_exits(self):
        path = self.dir / "unclosed.bin"
        script = ("import sys, zorveka; f = zorveka.open_write(sys.argv[1]);"
                  " f.write_int32(7); f.write_float(2.5)")
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(sys.path))
        subprocess.run([sys.executable, "-c", script, str(path)], env=env, check=True)
        self.assertEqual(path.read_bytes().hex(), "0700000000002040")


class Threads(TempDirTest):
    def test_reads_on_several_threads_each_get_their_own_values(self):
        # Every File read fetches its value under slot_lock; without it
        # another thread's read could overwrite the slot in between.
        threads_count, values_count = 8, 2000
        paths = []
        for t in range(threads_count):
            with zorveka.open_write(self.dir / f"t{t}.bin") as out:
                for i in range(values_count):
                    out.write_int32(t * 1_000_000 + i)
            paths.append(self.dir / f"t{t}.bin")
        wrong = []

        def read_all(t):
            with zorveka.open_read(paths[t]) as f:
                for i in range(values_count):
                    value = f.read_int32()
                    if value != t * 1_000_000 + i:
                        wrong.append((t, i, value))

        threads = [threading.Thread(target=read_all, args=(t,)) for t in range(threads_count)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(wrong[:5], [])

    def test_single_bulk_and_raw_reads_under_slot_lock_get_their_own_values(self):
        # read_many takes slot_lock for its loop and read_int32 for its pair;
        # the raw readers go through ctypes, whose calls run without the GIL,
        # so they really run while other threads read, and hold the lock
        # around each read and getter.
        raw = CtypesLibrary(library.path)
        threads_count, values_count = 9, 3000
        paths = []
        for t in range(threads_count):
            with zorveka.open_write(self.dir / f"m{t}.bin") as out:
                out.write_many(zorveka.INT32, range(t * 1_000_000, t * 1_000_000 + values_count))
            paths.append(self.dir / f"m{t}.bin")
        wrong = []

        def bulk(t):
            with zorveka.open_read(paths[t]) as f:
                got = []
                while True:
                    chunk = f.read_many(zorveka.INT32, 7)
                    got.extend(chunk)
                    if len(chunk) < 7:
                        break
            if got != list(range(t * 1_000_000, t * 1_000_000 + values_count)):
                wrong.append(("bulk", t))

        def single(t):
            with zorveka.open_read(paths[t]) as f:
                for i in range(values_count):
                    value = f.read_int32()
                    if value != t * 1_000_000 + i:
                        wrong.append(("single", t, i, value))

        def raw_reads(t):
            handle = raw.OpenRead(paths[t])
            for i in range(values_count):
                with zorveka.slot_lock:
                    status = raw.ReadInt32(handle)
                    value = raw.GetIntVal()
                if status != zorveka.OK or value != t * 1_000_000 + i:
                    wrong.append(("raw", t, i, status, value))
            raw.Close(handle)

        threads = [threading.Thread(target=(raw_reads, bulk, single)[t % 3], args=(t,))
                   for t in range(threads_count)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(wrong[:5], [])

    def test_single_reads_beside_a_raw_reader_keep_out_of_its_read_and_getter(self):
        # The raw reader's getter comes in a ctypes call of its own after its
        # read, so a single read that skipped the slot lock would overwrite
        # its slot in between (and take the raw reader's value now and then).
        raw = CtypesLibrary(library.path)
        raw_path = self.dir / "raw.bin"
        raw_path.write_bytes(array.array("i", range(20000)).tobytes())
        mine = self.dir / "mine.bin"
        mine.write_bytes(array.array("i", range(10**6, 2 * 10**6)).tobytes())
        # Bounded waits: a thread that fails before the barrier breaks it
        # for the other, and the test fails instead of hanging.
        start, done, wrong = threading.Barrier(2, timeout=30), threading.Event(), []

        def raw_reads():
            handle = raw.OpenRead(raw_path)
            try:
                start.wait()
                for i in range(20000):
                    with zorveka.slot_lock:
                        status = raw.ReadInt32(handle)
                        value = raw.GetIntVal()
                    if status != zorveka.OK or value != i:
                        wrong.append(("raw", i, status, value))
            finally:
                done.set()
                raw.Close(handle)

        def single_reads():
            with zorveka.open_read(mine) as f:
                start.wait()
                for i in range(10**6, 2 * 10**6):
                    if done.is_set():
                        break
                    value = f.read_int32()
                    if value != i:
                        wrong.append(("single", i, value))

        threads = [threading.Thread(target=raw_reads), threading.Thread(target=single_reads)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join(60)
            self.assertFalse(thread.is_alive(), "a reader thread hung")
        self.assertEqual(wrong[:5], [])

    def test_raw_functions_share_the_slots_with_the_file_layer(self):
        with zorveka.open_read(self.file_with(b"\x2a")) as f:
            self.assertEqual(f.read_byte(), 42)
        self.assertEqual(library.GetIntVal(), 42)


if __name__ == "__main__":
    unittest.main()
