"""The two layers: load() says which one carries the calls, and the compiled
core converts every argument as the ctypes declarations do."""
import ctypes
import math
import os
import struct
import unittest

import zorveka
from support import FloatTenth, Index300, TempDirTest, library
from zorveka._ctypes_library import CtypesLibrary


class Layer(unittest.TestCase):
    def test_load_reports_the_layer_and_the_library_file(self):
        wanted = os.environ.get("ZORVEKA_PYTHON_LAYER") or zorveka.LAYER
        self.assertEqual(zorveka.LAYER, wanted)
        self.assertEqual(library.layer, wanted)
        self.assertTrue(os.path.isfile(library.path), library.path)
        self.assertIn(library.path, repr(library))
        self.assertIn("compiled core" if wanted == "compiled" else "ctypes", repr(library))

    def test_file_objects_use_the_layer_of_their_library(self):
        core = getattr(zorveka, "_core", None)
        self.assertEqual(core is not None and issubclass(zorveka.File, core.File),
                         zorveka.LAYER == "compiled")


    @unittest.skipUnless(zorveka.LAYER == "compiled", "the compiled core's types")
    def test_compiled_methods_belong_to_the_package_classes_themselves(self):
        # The interpreter's fast path for C methods wants the exact type.
        for cls, method in [(zorveka.File, "read_int32"), (zorveka.File, "write_many"),
                            (zorveka.Library, "ReadInt32"), (zorveka.Library, "GetIntVal")]:
            with self.subTest(cls=cls, method=method):
                self.assertIs(vars(cls)[method].__objclass__, cls)


class SlotLock(unittest.TestCase):
    def test_has_the_interface_of_threading_lock(self):
        lock = zorveka.slot_lock
        self.assertFalse(lock.locked())
        self.assertTrue(lock.acquire())
        try:
            self.assertTrue(lock.locked())
            self.assertFalse(lock.acquire(blocking=False))
            self.assertFalse(lock.acquire(timeout=0.01))
        finally:
            lock.release()
        self.assertFalse(lock.locked())
        with self.assertRaises(RuntimeError):
            lock.release()
        with lock:
            self.assertTrue(lock.locked())
        self.assertFalse(lock.locked())


# Arguments for each write function, chosen at the edges of the conversions:
# integers wider than the argument, negative, bool, __index__ objects;
# numbers out of single range, not exactly representable, NaN.
INTEGER_ARGUMENTS = [0, 1, -1, 127, 128, 255, 256, 32767, 32768, -32769, 2**31, 2**32 + 5,
                     -2**63, 2**64 + 7, 2**100 + 9, True, Index300()]
NUMBER_ARGUMENTS = [0.0, -0.0, 0.1, 1e-46, 3.4028235e38, 3.5e38, 1e300, math.inf, math.nan,
                    16777217, 2**64, True, FloatTenth(), Index300()]
BAD_ARGUMENTS = {"integer": [1.0, "1", None, b"\x01"], "number": ["1.0", None, 2**1024]}


@unittest.skipUnless(zorveka.LAYER == "compiled", "compares the compiled core with ctypes")
class SameAsCtypes(TempDirTest):
    ctypes_library = CtypesLibrary(library.path) if zorveka.LAYER == "compiled" else None

    def image(self, lib, write, value):
        path = self.dir / "image.bin"
        handle = lib.OpenWrite(path)
        try:
            status = getattr(lib, write)(handle, value)
        finally:
            self.assertEqual(lib.Close(handle), 0)
        return status, path.read_bytes()

    def test_every_write_makes_the_bytes_ctypes_makes(self):
        writes = {"WriteByte": INTEGER_ARGUMENTS, "WriteInt16": INTEGER_ARGUMENTS,
                  "WriteInt32": INTEGER_ARGUMENTS, "WriteFloat": NUMBER_ARGUMENTS,
                  "WriteFloatAsDouble": NUMBER_ARGUMENTS}
        for write, arguments in writes.items():
            for value in arguments:
                with self.subTest(write=write, value=value):
                    self.assertEqual(self.image(library, write, value),
                                     self.image(self.ctypes_library, write, value))

    def test_ctypes_objects_and_buffers_are_no_scalars_in_either_layer(self):
        # A raw write takes what struct.pack takes: a ctypes scalar (a
        # buffer) is refused alike, with TypeError rather than ctypes'
        # ArgumentError, and a NaN's bits still pass in a Python float.
        cases = [("WriteByte", ctypes.c_int8(-3)), ("WriteInt16", ctypes.c_int16(-3)),
                 ("WriteInt32", ctypes.c_int32(-3)), ("WriteInt32", (ctypes.c_int32 * 1)(5)),
                 ("WriteFloat", ctypes.c_float.from_buffer_copy(struct.pack("<I", 0x7FA00001)))]
        for lib in (library, self.ctypes_library):
            for write, value in cases:
                with self.subTest(lib=lib, write=write, value=value):
                    with self.assertRaises(TypeError):
                        self.image(lib, write, value)
            signalling_nan = struct.unpack("<d", bytes.fromhex("000000200000f47f"))[0]
            self.assertEqual(self.image(lib, "WriteFloat", signalling_nan),
                             (0, bytes.fromhex("0100a07f")))

    def test_arguments_either_layer_refuses_are_refused_alike(self):
        for write, kind in [("WriteInt32", "integer"), ("WriteFloat", "number")]:
            for value in BAD_ARGUMENTS[kind]:
                with self.subTest(write=write, value=value):
                    raised = []
                    for lib in (library, self.ctypes_library):
                        with self.assertRaises((TypeError, OverflowError)) as caught:
                            self.image(lib, write, value)
                        raised.append(type(caught.exception))
                    self.assertEqual(raised[0], raised[1])

    def test_a_handle_is_an_int_or_none_only(self):
        # ctypes' c_void_p would take the address of a str or bytes.
        for lib in (library, self.ctypes_library):
            for handle in ("1", b"\x01", 1.0, ctypes.c_void_p(1)):
                with self.subTest(lib=lib, handle=handle):
                    with self.assertRaises(TypeError):
                        lib.ReadInt32(handle)
                    with self.assertRaises(TypeError):
                        lib.WriteInt32(handle, 5)
                    with self.assertRaises(TypeError):
                        lib.Close(handle)

    def test_handles_and_results_are_the_same(self):
        handle = library.OpenWrite(self.dir / "h.bin")
        self.addCleanup(library.Close, handle)
        self.assertIsInstance(handle, int)
        for lib in (library, self.ctypes_library):
            with self.subTest(lib=lib):
                self.assertIsNone(lib.OpenRead(self.dir / "missing.bin"))
                self.assertEqual(lib.ReadInt32(handle), zorveka.STREAM_ERROR)
                self.assertEqual(lib.ReadInt32(None), zorveka.NO_STREAM)
                self.assertIsInstance(lib.GetFloatVal(), float)
                self.assertIsInstance(lib.GetIntVal(), int)


if __name__ == "__main__":
    unittest.main()
