"""File.read_many and File.write_many: the same bytes and values as one
call per value, fewer values at end of file, and the values or count
before a failure."""
import array
import os
import signal
import struct
import sys
import threading
import time
import tracemalloc
import unittest

import zorveka
from support import ARGUMENT_ERRORS, TempDirTest, single

# kind: (struct format of one value in the file, values, array type code back).
CASES = {
    zorveka.BYTE: ("B", [0, 1, 127, 128, 255], "B"),
    zorveka.INT16: ("<h", [0, -1, 32767, -32768, 1234], "h"),
    zorveka.INT32: ("<i", [0, -1, 2**31 - 1, -2**31, 123456789], "i"),
    zorveka.FLOAT: ("<f", [single(v) for v in (0.0, -1.5, 0.1, 3.4e38, -1e-45)], "f"),
}
WRITE_ONLY = (zorveka.FLOAT_AS_DOUBLE, "<d", [0.0, single(0.1), -2.5])
READ_ONLY = (zorveka.DOUBLE_AS_FLOAT, "<d", [0.0, 0.1, 1e300, -2.5])


class ReadMany(TempDirTest):
    def test_every_kind_reads_the_values_of_its_images(self):
        for kind, (fmt, values, typecode) in CASES.items():
            with self.subTest(kind=kind):
                path = self.file_with(b"".join(struct.pack(fmt, v) for v in values))
                with zorveka.open_read(path) as f:
                    got = f.read_many(kind, len(values))
                self.assertEqual(got.typecode, typecode)
                self.assertEqual(got.tolist(), values)

    def test_double_as_float_rounds_each_double_to_single(self):
        kind, fmt, values = READ_ONLY
        with zorveka.open_read(self.file_with(b"".join(struct.pack(fmt, v) for v in values))) as f:
            got = f.read_many(kind, 10)
        self.assertEqual(got.typecode, "f")
        self.assertEqual(got.tolist(), [single(v) if abs(v) < 1e39 else float("inf")
                                        for v in values])

    def test_fewer_values_at_end_of_file_then_none(self):
        # 10 int32 values and 2 stray bytes: a cut value is consumed and lost.
        data = struct.pack("<10i", *range(10)) + b"\x01\x02"
        for count in (0, 3, 10, 11, 100000, 3_000_000):
            with self.subTest(count=count):
                with zorveka.open_read(self.file_with(data)) as f:
                    got = f.read_many(zorveka.INT32, count)
                    self.assertEqual(got.tolist(), list(range(min(count, 10))))
                    if count > 10:
                        self.assertEqual(len(f.read_many(zorveka.INT32, 5)), 0)
                        with self.assertRaises(EOFError):
                            f.read_byte()

    def test_more_values_than_the_first_allocation(self):
        count = (1 << 20) + 5  # past the first array the compiled core allocates
        path = self.dir / "many.bin"
        path.write_bytes(array.array("i", range(count)).tobytes())
        with zorveka.open_read(path) as f:
            first = f.read_many(zorveka.INT32, 7)
            rest = f.read_many(zorveka.INT32, 2 * count)
        self.assertEqual(first.tolist(), list(range(7)))
        self.assertEqual(rest, array.array("i", range(7, count)))

    def test_mixes_with_single_reads_in_file_order(self):
        path = self.file_with(struct.pack("<B2hi", 9, -3, 4, 5))
        with zorveka.open_read(path) as f:
            self.assertEqual(f.read_byte(), 9)
            self.assertEqual(f.read_many(zorveka.INT16, 2).tolist(), [-3, 4])
            self.assertEqual(f.read_int32(), 5)

    def test_stream_error_raises_with_the_values_read_before(self):
        with zorveka.open_write(self.dir / "w.bin") as f:  # reading a write handle: -9
            with self.assertRaises(zorveka.StreamError) as raised:
                f.read_many(zorveka.INT16, 4)
        self.assertEqual(raised.exception.status, zorveka.STREAM_ERROR)
        self.assertEqual(raised.exception.values, array.array("h"))
        self.assertIsNone(raised.exception.written)

    def test_bad_arguments_raise_before_reading(self):
        with zorveka.open_read(self.file_with(b"\x01\x02\x03\x04")) as f:
            for kind, count, error in [("int64", 1, ValueError),
                                       (zorveka.FLOAT_AS_DOUBLE, 1, ValueError),
                                       (zorveka.INT32, -1, ValueError),
                                       (zorveka.INT32, 1.0, TypeError)]:
                with self.subTest(kind=kind, count=count):
                    with self.assertRaises(error):
                        f.read_many(kind, count)
            self.assertEqual(f.read_int32(), 0x04030201)
        with self.assertRaises(ValueError):
            f.read_many(zorveka.BYTE, 1)


class WriteMany(TempDirTest):
    def written(self, kind, values):
        path = self.dir / "w.bin"
        with zorveka.open_write(path) as f:
            count = f.write_many(kind, values)
        return count, path.read_bytes()

    def test_every_kind_writes_the_images_of_its_values(self):
        cases = [(kind, fmt, values) for kind, (fmt, values, _) in CASES.items()]
        cases.append(WRITE_ONLY)
        for kind, fmt, values in cases:
            with self.subTest(kind=kind):
                self.assertEqual(self.written(kind, values),
                                 (len(values), b"".join(struct.pack(fmt, v) for v in values)))

    def test_iterables_and_buffers_of_numbers(self):
        # Integers keep their low bits; numbers go to single as write_float does.
        cases = [
            (zorveka.INT32, [1, -2, 2**32 + 3, -2**40], "<4i", [1, -2, 3, 0]),
            (zorveka.INT32, (v for v in (7, 8)), "<2i", [7, 8]),
            (zorveka.INT32, range(3), "<3i", [0, 1, 2]),
            (zorveka.INT32, array.array("q", [2**33 + 1, -1]), "<2i", [1, -1]),
            (zorveka.INT32, array.array("I", [2**32 - 1]), "<i", [-1]),
            (zorveka.INT16, array.array("i", [70000, -1]), "<2h", [70000 - 65536, -1]),
            (zorveka.BYTE, b"\x00\x7f\xff", "3B", [0, 127, 255]),
            (zorveka.BYTE, bytearray([1, 2]), "2B", [1, 2]),
            (zorveka.BYTE, [300, -1, True], "3B", [44, 255, 1]),
            (zorveka.INT32, memoryview(array.array("i", range(6)))[::2], "<3i", [0, 2, 4]),
            (zorveka.INT32, memoryview(struct.pack("<2i", 5, -5)).cast("i"), "<2i", [5, -5]),
            (zorveka.FLOAT, array.array("d", [0.1, float("-inf")]), "<2f", [single(0.1), float("-inf")]),
            (zorveka.FLOAT, array.array("f", [0.5]), "<f", [0.5]),
            (zorveka.FLOAT, array.array("i", [16777217, -3]), "<2f", [16777216.0, -3.0]),
            (zorveka.FLOAT, [1, 2.5, True], "<3f", [1.0, 2.5, 1.0]),
            (zorveka.FLOAT_AS_DOUBLE, array.array("d", [0.1]), "<d", [single(0.1)]),
            (zorveka.INT32, [], "", []),
        ]
        for kind, values, fmt, expected in cases:
            with self.subTest(kind=kind, values=values):
                self.assertEqual(self.written(kind, values),
                                 (len(expected), struct.pack(fmt, *expected)))

    def test_float_bit_patterns_of_a_float_buffer_are_kept(self):
        nan = array.array("f", b"\x01\x00\xa0\x7f")  # a signalling NaN
        self.assertEqual(self.written(zorveka.FLOAT, nan), (1, bytes.fromhex("0100a07f")))

    def test_values_that_are_not_numbers_of_the_kind_raise(self):
        cases = [(zorveka.INT32, [1, 2.0]), (zorveka.INT32, array.array("d", [1.0])),
                 (zorveka.FLOAT, [1.0, "2"]), (zorveka.BYTE, [None]), (zorveka.INT32, 5)]
        for kind, values in cases:
            with self.subTest(kind=kind, values=values):
                with self.assertRaises(ARGUMENT_ERRORS + (TypeError,)):
                    self.written(kind, values)

    def test_values_before_a_bad_one_are_written(self):
        path = self.dir / "w.bin"
        with zorveka.open_write(path) as f:
            with self.assertRaises(ARGUMENT_ERRORS):
                f.write_many(zorveka.INT16, [1, 2, "x", 3])
        self.assertEqual(path.read_bytes(), struct.pack("<2h", 1, 2))

    def test_unknown_kinds_raise_valueerror(self):
        with zorveka.open_write(self.dir / "w.bin") as f:
            for kind in ("int64", zorveka.DOUBLE_AS_FLOAT, None):
                with self.subTest(kind=kind):
                    with self.assertRaises(ValueError):
                        f.write_many(kind, [1])

    def test_file_closed_by_the_iterable_stops_the_writes(self):
        path = self.dir / "w.bin"
        f = zorveka.open_write(path)

        def values():
            yield 1
            f.close()
            yield 2

        with self.assertRaises(ValueError):
            f.write_many(zorveka.INT32, values())
        self.assertEqual(path.read_bytes(), struct.pack("<i", 1))

    @unittest.skipUnless(os.path.exists("/dev/full"), "needs /dev/full")
    def test_stream_error_raises_with_the_count_written_before(self):
        f = zorveka.open_write("/dev/full")
        with self.assertRaises(zorveka.StreamError) as raised:
            f.write_many(zorveka.INT32, array.array("i", range(2000)))
        self.assertEqual(raised.exception.written, 1024)  # what fits the 4096-byte buffer
        self.assertIsNone(raised.exception.values)
        with self.assertRaises(OSError):
            f.close()


class BigInputs(TempDirTest):
    """Bulk calls at sizes where memory, the GIL and signals matter."""

    PATTERN = array.array("i", range(1024))

    def pattern_file(self, count):
        path = self.dir / "big.bin"
        path.write_bytes((self.PATTERN * (count // len(self.PATTERN))).tobytes())
        return path

    def test_read_many_peaks_near_its_result_past_the_end_of_the_file(self):
        # A count beyond the end: the array must not grow by copies. (The
        # ctypes layer appends value by value, slowly under tracemalloc.)
        count = 3 << 20 if zorveka.LAYER == "compiled" else 1 << 18
        path = self.pattern_file(count)
        with zorveka.open_read(path) as f:
            tracemalloc.start()
            try:
                values = f.read_many(zorveka.INT32, count + (1 << 20))
                _, peak = tracemalloc.get_traced_memory()
            finally:
                tracemalloc.stop()
        self.assertEqual(len(values), count)
        self.assertEqual(values[-1024:], self.PATTERN)
        self.assertLess(peak, 1.25 * count * 4, f"peak {peak / (count * 4):.2f} x the result")

    def test_long_bulk_calls_let_other_threads_run(self):
        # With a switch interval of minutes, the other thread runs only
        # when this one lets go of the GIL: a bulk call on a regular file
        # must do so between chunks.
        count = 4 << 20 if zorveka.LAYER == "compiled" else 1 << 16
        path = self.pattern_file(count)
        numbers = self.PATTERN * (count // len(self.PATTERN))
        turns, stop = [0], threading.Event()

        def spin():
            while not stop.is_set():
                turns[0] += 1
                time.sleep(0)

        interval = sys.getswitchinterval()
        sys.setswitchinterval(300)
        thread = threading.Thread(target=spin)
        try:
            thread.start()
            time.sleep(0.01)
            with zorveka.open_read(path) as f:
                before = turns[0]
                values = f.read_many(zorveka.INT32, count)
                during_read = turns[0] - before
            with zorveka.open_write(self.dir / "out.bin") as f:
                before = turns[0]
                f.write_many(zorveka.INT32, numbers)
                during_write = turns[0] - before
        finally:
            stop.set()
            sys.setswitchinterval(interval)
            thread.join()
        self.assertEqual(len(values), count)
        self.assertEqual((self.dir / "out.bin").read_bytes(), path.read_bytes())
        self.assertGreater(during_read, 0, "read_many held the GIL throughout")
        self.assertGreater(during_write, 0, "write_many held the GIL throughout")

    @unittest.skipUnless(hasattr(signal, "setitimer"), "needs interval timers")
    def test_a_handler_raising_mid_call_leaves_the_values_on_its_exception(self):
        class Alarm(Exception):
            pass

        def alarm(*_):
            raise Alarm()

        count = 8 << 20  # far more than 20 ms of calls
        path = self.pattern_file(count)
        previous = signal.signal(signal.SIGALRM, alarm)
        self.addCleanup(signal.signal, signal.SIGALRM, previous)
        with zorveka.open_read(path) as f:
            with self.assertRaises(Alarm) as raised:
                signal.setitimer(signal.ITIMER_REAL, 0.02)
                f.read_many(zorveka.INT32, count)
            values = raised.exception.values
            self.assertTrue(0 < len(values) < count, len(values))
            whole = self.PATTERN * (len(values) // 1024 + 1)
            self.assertEqual(values, whole[:len(values)])
            self.assertEqual(f.read_int32(), len(values) % 1024)  # the file goes on from there
        numbers = self.PATTERN * (count // 1024)
        with zorveka.open_write(self.dir / "out.bin") as f:
            with self.assertRaises(Alarm) as raised:
                signal.setitimer(signal.ITIMER_REAL, 0.02)
                f.write_many(zorveka.INT32, numbers)
            written = raised.exception.written
        self.assertTrue(0 < written < count, written)
        self.assertEqual((self.dir / "out.bin").read_bytes(), numbers[:written].tobytes())


if __name__ == "__main__":
    unittest.main()
