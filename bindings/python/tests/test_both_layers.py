"""One table of File calls run through both layers in one process (the
compiled core when it is built, and ctypes) with the same expectation: the
same bytes, the same value, or the same exception class.

Expected images come from struct (the little-endian image of the value, and
struct.pack('<f')'s OverflowError for a finite value beyond the single
range); NaN bit patterns are written out in hex."""
import array
import ctypes
import struct
import threading
import time
import unittest

import zorveka
from support import FloatTenth, Index300, TempDirTest, library, single
from zorveka._ctypes_file import CtypesTransfers
from zorveka._ctypes_library import CtypesLibrary
from zorveka._file import _FileBase

try:
    from zorveka import _core
except ImportError:
    _core = None


class CtypesFile(_FileBase, CtypesTransfers):
    pass


LAYERS = {"ctypes": (CtypesFile, CtypesLibrary(library.path))}
if _core is not None:
    class CompiledFile(_FileBase, _core.File):
        pass

    LAYERS["compiled"] = (CompiledFile, _core.Library(library.path))


def bits32(hex_le):
    """A float from the little-endian hex of a single's 4 bytes, every bit kept."""
    return ctypes.c_float.from_buffer_copy(bytes.fromhex(hex_le))


class FloatSubclass(ctypes.c_float):
    """A ctypes float of a type of its own."""


def double_from(hex_le):
    """A Python float from the little-endian hex of a double's 8 bytes."""
    return struct.unpack("<d", bytes.fromhex(hex_le))[0]


# method, argument, expected image (bytes) or exception class.
# A signalling NaN (double 7ff4000000000001 -> single 7fa00000, quiet bit clear)
# keeps its signalling bit and its payload's top bits.
SNAN_DOUBLE = double_from("010000000000f47f")
WRITES = [
    ("write_byte", 255, b"\xff"), ("write_byte", 256, b"\x00"), ("write_byte", -1, b"\xff"),
    ("write_byte", True, b"\x01"), ("write_byte", Index300(), b"\x2c"),
    # What struct.pack takes and nothing else: no ctypes object, no buffer.
    ("write_byte", ctypes.c_int8(-3), TypeError),
    ("write_int32", ctypes.c_int32(5), TypeError), ("write_int32", (ctypes.c_int32 * 1)(5), TypeError),
    ("write_int32", memoryview(ctypes.c_int32(5)), TypeError),
    ("write_int32", memoryview(struct.pack("<i", 5)).cast("i", []), TypeError),
    ("write_float", FloatSubclass(1.5), TypeError), ("write_float", array.array("f", [1.5]), TypeError),
    ("write_byte", 1.0, TypeError), ("write_byte", "1", TypeError),
    ("write_byte", None, TypeError), ("write_byte", b"\x01", TypeError),
    ("write_int16", 70000, struct.pack("<h", 70000 - 65536)), ("write_int16", -2, b"\xfe\xff"),
    ("write_int16", 2.5, TypeError),
    ("write_int32", 2**32 + 5, struct.pack("<i", 5)), ("write_int32", -2**63, bytes(4)),
    ("write_int32", 2**100 + 9, struct.pack("<i", 9)), ("write_int32", Index300(), struct.pack("<i", 300)),
    ("write_int32", 1.0, TypeError), ("write_int32", "1", TypeError),
    ("write_float", 0.1, struct.pack("<f", 0.1)), ("write_float", 3.4028235e38, struct.pack("<f", 3.4028235e38)),
    ("write_float", float("inf"), struct.pack("<f", float("inf"))),
    ("write_float", 16777217, struct.pack("<f", 16777216.0)), ("write_float", True, struct.pack("<f", 1.0)),
    ("write_float", FloatTenth(), struct.pack("<f", 0.1)), ("write_float", Index300(), struct.pack("<f", 300.0)),
    ("write_float", 1e40, OverflowError), ("write_float", -3.5e38, OverflowError),
    ("write_float", 2**1024, OverflowError),
    ("write_float", "1", TypeError), ("write_float", None, TypeError),
    ("write_float", SNAN_DOUBLE, bytes.fromhex("0000a07f")),
    ("write_float", bits32("0100a07f"), TypeError),
    ("write_float", double_from("000000200000f47f"), bytes.fromhex("0100a07f")),
    ("write_float_as_double", 0.1, struct.pack("<d", single(0.1))),
    ("write_float_as_double", 1e40, OverflowError), ("write_float_as_double", "x", TypeError),
]

# method, file image, expected value (compared by its double's bits) or exception class.
READS = [
    ("read_byte", b"\xfe", 254), ("read_int16", b"\xfe\xff", -2),
    ("read_int32", struct.pack("<i", -7), -7), ("read_int32", b"\x01\x02", EOFError),
    ("read_float", struct.pack("<f", 0.1), single(0.1)),
    ("read_float", bytes.fromhex("0100a07f"), double_from("000000200000f47f")),
    ("read_double_as_float", struct.pack("<d", 0.1), single(0.1)),
]

# kind, values, expected image or exception class.
SNANS = array.array("f", bytes.fromhex("0100a07f0100a0ff"))
WRITE_MANY = [
    ("byte", [1, 300, -1], bytes([1, 44, 255])), ("byte", b"\x00\x7f", b"\x00\x7f"),
    ("int16", array.array("i", [70000, -1]), struct.pack("<2h", 70000 - 65536, -1)),
    ("int32", range(3), struct.pack("<3i", 0, 1, 2)),
    ("int32", array.array("q", [2**33 + 1, -1]), struct.pack("<2i", 1, -1)),
    ("int32", memoryview(struct.pack("<4i", 1, 2, 3, 4)).cast("B").cast("i", [2, 2]),
     struct.pack("<4i", 1, 2, 3, 4)),
    ("int32", memoryview(array.array("i", range(6)))[::2], struct.pack("<3i", 0, 2, 4)),
    ("int32", memoryview(struct.pack("<i", 5)).cast("B").cast("i", []), TypeError),
    ("int32", [1, 2.0], TypeError), ("int32", array.array("d", [1.0]), TypeError),
    ("int32", 5, TypeError), ("int16", [1, "x"], TypeError),
    ("float", SNANS, SNANS.tobytes()), ("float", [0.1, SNAN_DOUBLE], struct.pack("<f", 0.1) + bytes.fromhex("0000a07f")),
    ("float", array.array("d", [0.1, 1e300]), OverflowError), ("float", [1e40], OverflowError),
    ("float", array.array("i", [16777217]), struct.pack("<f", 16777216.0)),
    ("float_as_double", array.array("f", [0.5, single(0.1)]), struct.pack("<2d", 0.5, single(0.1))),
    ("float_as_double", array.array("d", [0.1]), struct.pack("<d", single(0.1))),
    ("float_as_double", array.array("d", [1e300]), OverflowError),
    ("int32", array.array("i"), b""), ("float", array.array("f"), b""), ("byte", b"", b""),
    ("double_as_float", [1], ValueError), ("int64", [1], ValueError),
]

# kind, count, file image, expected values (a list) or exception class.
READ_MANY = [
    ("byte", 5, bytes([0, 1, 255]), [0, 1, 255]),
    ("int16", 2, struct.pack("<2h", -1, 7), [-1, 7]),
    ("int32", 10, struct.pack("<2i", 5, -5) + b"\x01", [5, -5]),
    ("float", 1, struct.pack("<f", 0.1), [single(0.1)]),
    ("double_as_float", 2, struct.pack("<2d", 0.1, 1e300), [single(0.1), float("inf")]),
    ("int32", 2**63, b"", OverflowError), ("int32", -1, b"", ValueError),
    ("int32", 1.0, b"", TypeError), ("int64", 1, b"", ValueError),
    ("float_as_double", 1, b"", ValueError),
]


class FileCallsInBothLayers(TempDirTest):
    def open(self, layer, name, writing, data=b""):
        cls, lib = LAYERS[layer]
        path = self.dir / f"{layer}-{name}"
        if not writing:
            path.write_bytes(data)
        f = cls(lib, lib._open(path, writing), path, "w" if writing else "r")
        self.addCleanup(f.close)
        return f, path

    def check(self, layer, make, expected):
        """make() under the expectation: an exception class, or a result."""
        if isinstance(expected, type) and issubclass(expected, BaseException):
            with self.assertRaises(expected):
                make()
            return None
        return make()

    def test_single_writes(self):
        for layer in LAYERS:
            for method, value, expected in WRITES:
                with self.subTest(layer=layer, method=method, value=value):
                    f, path = self.open(layer, "w.bin", True)
                    self.check(layer, lambda: getattr(f, method)(value), expected)
                    f.close()
                    if isinstance(expected, bytes):
                        self.assertEqual(path.read_bytes(), expected)

    def test_single_reads(self):
        for layer in LAYERS:
            for method, data, expected in READS:
                with self.subTest(layer=layer, method=method, data=data):
                    f, _ = self.open(layer, "r.bin", False, data)
                    got = self.check(layer, getattr(f, method), expected)
                    if not isinstance(expected, type):
                        self.assertEqual(struct.pack("<d", got), struct.pack("<d", expected))

    def test_bulk_writes(self):
        for layer in LAYERS:
            for kind, values, expected in WRITE_MANY:
                with self.subTest(layer=layer, kind=kind, values=values):
                    f, path = self.open(layer, "wm.bin", True)
                    count = self.check(layer, lambda: f.write_many(kind, values), expected)
                    f.close()
                    if isinstance(expected, bytes):
                        self.assertEqual(path.read_bytes(), expected)
                        self.assertEqual(count * {"byte": 1, "int16": 2, "int32": 4, "float": 4,
                                                  "float_as_double": 8}[kind], len(expected))

    def test_bulk_reads(self):
        for layer in LAYERS:
            for kind, count, data, expected in READ_MANY:
                with self.subTest(layer=layer, kind=kind, count=count):
                    f, _ = self.open(layer, "rm.bin", False, data)
                    got = self.check(layer, lambda: f.read_many(kind, count), expected)
                    if not isinstance(expected, type):
                        self.assertIs(type(got), array.array)
                        self.assertEqual(got.tolist(), expected)

    def test_a_closed_file_raises_valueerror_from_every_call(self):
        calls = [lambda f: f.read_int32(), lambda f: f.read_float(), lambda f: f.write_int32(1),
                 lambda f: f.write_float(1.0), lambda f: f.read_many("int32", 0),
                 lambda f: f.write_many("int32", [])]
        for layer in LAYERS:
            for writing in (False, True):
                f, _ = self.open(layer, "c.bin", writing)
                f.close()
                for number, call in enumerate(calls):
                    with self.subTest(layer=layer, writing=writing, call=number):
                        with self.assertRaises(ValueError):
                            call(f)

    def test_copies_keep_every_bit_of_every_float(self):
        # Signalling NaNs of both signs, a quiet NaN with a payload, a subnormal.
        image = bytes.fromhex("0100a07f0100a0ff3412c07f01000000")
        for layer in LAYERS:
            for way in ("single", "bulk"):
                with self.subTest(layer=layer, way=way):
                    source, _ = self.open(layer, "src.bin", False, image)
                    copy, path = self.open(layer, "copy.bin", True)
                    if way == "bulk":
                        copy.write_many("float", source.read_many("float", 4))
                    else:
                        for _ in range(4):
                            copy.write_float(source.read_float())
                    copy.close()
                    self.assertEqual(path.read_bytes().hex(), image.hex())


class HandleReadAfterConversion(TempDirTest):
    # A closed file's handle may be handed out again by the next open: a
    # call that read the handle too early would reach the newer file.
    def test_a_value_that_closes_the_file_and_opens_another_raises(self):
        for layer, (cls, lib) in LAYERS.items():
            for method, kind in [("write_int32", "int32"), ("write_float", "float")]:
                with self.subTest(layer=layer, method=method):
                    path, other = self.dir / f"{layer}.bin", self.dir / f"{layer}-other.bin"
                    f = cls(lib, lib._open(path, True), path, "w")
                    opened = []

                    class Sly:
                        def __index__(self):
                            f.close()
                            opened.append(cls(lib, lib._open(other, True), other, "w"))
                            return 5

                        __float__ = lambda self: float(self.__index__())

                    with self.assertRaises(ValueError):
                        getattr(f, method)(Sly())
                    with self.assertRaises(ValueError):
                        f.write_many(kind, [Sly()])
                    for g in opened:
                        g.close()
                    self.assertEqual(other.read_bytes(), b"")

    def test_a_read_waiting_for_the_lock_reads_the_handle_once_it_has_it(self):
        for layer, (cls, lib) in LAYERS.items():
            with self.subTest(layer=layer):
                first, second = self.dir / f"{layer}-1.bin", self.dir / f"{layer}-2.bin"
                first.write_bytes(struct.pack("<i", 1))
                second.write_bytes(struct.pack("<i", 2))
                f = cls(lib, lib._open(first, False), first, "r")
                held = threading.Event()
                newer = []

                def holder():
                    with zorveka.slot_lock:
                        held.set()
                        time.sleep(0.3)  # the main thread is waiting for the lock by now
                        f.close()
                        newer.append(cls(lib, lib._open(second, False), second, "r"))

                thread = threading.Thread(target=holder)
                thread.start()
                held.wait()
                try:
                    with self.assertRaises(ValueError):
                        f.read_int32()
                finally:
                    thread.join()
                self.assertEqual(newer[0].read_int32(), 2)
                newer[0].close()


if __name__ == "__main__":
    unittest.main()
