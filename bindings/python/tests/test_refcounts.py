"""No call of the binding leaks a reference: each way in, repeated, leaves
the interpreter's total reference count where it was. Runs only on a debug
CPython (sys.gettotalrefcount; Debian's python3-dbg)."""
import array
import gc
import sys
import unittest
import warnings

import zorveka
from support import TempDirTest, library

ROUNDS = 200


def leaked_per_round(work):
    """References left behind per call of work, after a warm-up that fills
    the interpreter's caches."""
    for _ in range(20):
        work()
    gc.collect()
    before = sys.gettotalrefcount()
    for _ in range(ROUNDS):
        work()
    gc.collect()
    return (sys.gettotalrefcount() - before) / ROUNDS


@unittest.skipUnless(hasattr(sys, "gettotalrefcount"), "needs a debug CPython")
class ReferenceCounts(TempDirTest):
    def test_no_way_in_leaves_references_behind(self):
        path = self.dir / "values.bin"
        name = str(path)
        floats = array.array("f", [0.5, -1.5, float("nan")])

        def files():
            with zorveka.open_write(path) as f:
                f.write_byte(-1)
                f.write_int16(300)
                f.write_int32(-7)
                f.write_float(0.1)
                f.write_float_as_double(2.5)
                f.write_many(zorveka.INT32, range(10))
                f.write_many(zorveka.FLOAT, floats)
                f.write_many(zorveka.FLOAT_AS_DOUBLE, [1.0, 2.0])
            with zorveka.open_read(path) as f:
                f.read_byte(), f.read_int16(), f.read_int32(), f.read_float()
                f.read_double_as_float()
                f.read_many(zorveka.INT32, 10), f.read_many(zorveka.FLOAT, 3)
                f.read_many(zorveka.DOUBLE_AS_FLOAT, 5)

        def errors():
            with warnings.catch_warnings():
                # The files dropped here are finalised, with their warning.
                warnings.simplefilter("ignore", ResourceWarning)
                for call in (lambda: zorveka.open_read(self.dir / "missing.bin"),
                             lambda: zorveka.open_write(path).write_float(1e40),
                             lambda: zorveka.open_write(path).write_int32("1")):
                    try:
                        call()
                    except (OSError, OverflowError, TypeError):
                        pass
                gc.collect()

        def raw():
            handle = library.OpenWrite(name)
            library.WriteInt32(handle, 5)
            library.Close(handle)
            handle = library.OpenRead(name)
            library.ReadInt32(handle)
            library.GetIntVal(), library.GetFloatVal()
            library.Close(handle)

        def slot_lock():
            with zorveka.slot_lock:
                pass
            if zorveka.slot_lock.acquire(timeout=0.01):
                zorveka.slot_lock.release()

        for work in (files, errors, raw, slot_lock):
            with self.subTest(work.__name__):
                # Less than one reference a round: a leak in any call of a
                # round leaves at least one.
                self.assertLess(leaked_per_round(work), 0.5)


if __name__ == "__main__":
    unittest.main()
