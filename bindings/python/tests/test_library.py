"""The fifteen functions as the binding declares them: the pitfalls of
undeclared ctypes signatures must not occur."""
import ctypes
import math
import struct
import unittest

import zorveka
from support import TempDirTest, library, single


class Signatures(TempDirTest):
    def test_every_exported_function_is_an_attribute(self):
        self.assertEqual(len(zorveka.FUNCTION_NAMES), 15)
        for name in zorveka.FUNCTION_NAMES:
            self.assertTrue(callable(getattr(library, name)), name)

    def test_file_names_as_str_bytes_path_and_non_ascii_open_the_same_file(self):
        path = self.dir / "données-✓.bin"
        for name in (str(path), bytes(path), path):
            with self.subTest(name=name):
                handle = library.OpenWrite(name)
                self.assertTrue(handle)
                self.assertEqual(library.WriteByte(handle, 7), zorveka.OK)
                self.assertEqual(library.Close(handle), 0)
                self.assertEqual(path.read_bytes(), b"\x07")

    def test_file_name_with_embedded_null_is_refused_before_the_call(self):
        for name in (str(self.dir / "a\0b"), bytes(self.dir / "a\0b")):
            with self.subTest(name=name):
                with self.assertRaisesRegex(ValueError, "embedded null byte"):
                    library.OpenWrite(name)
        self.assertFalse((self.dir / "a").exists())

    def test_failed_open_returns_no_handle(self):
        self.assertFalse(library.OpenRead(self.dir / "missing.bin"))

    def test_handle_keeps_all_its_bits(self):
        # Handles are addresses inside the library; on 64-bit hosts they lie
        # above 4 GiB, where an int result would lose the top half.
        handle = library.OpenWrite(self.dir / "h.bin")
        self.addCleanup(library.Close, handle)
        self.assertEqual(ctypes.c_void_p(handle).value, handle)
        if ctypes.sizeof(ctypes.c_void_p) == 8:
            self.assertGreater(handle, 0xFFFFFFFF)
        self.assertEqual(library.WriteInt32(handle, 1), zorveka.OK)

    def test_zero_handle_gives_no_stream_from_every_transfer_and_close(self):
        for name in zorveka.FUNCTION_NAMES:
            if name.startswith("Read") or name == "Close":
                self.assertEqual(getattr(library, name)(None), zorveka.NO_STREAM, name)
            elif name.startswith("Write"):
                self.assertEqual(getattr(library, name)(0, 1), zorveka.NO_STREAM, name)


class Images(TempDirTest):
    def written(self, write, value):
        path = self.dir / "w.bin"
        handle = library.OpenWrite(path)
        self.assertEqual(getattr(library, write)(handle, value), zorveka.OK)
        self.assertEqual(library.Close(handle), 0)
        return path.read_bytes()

    def test_writes_produce_the_little_endian_images(self):
        # Expected bytes: two's complement / IEEE 754 images written out by hand.
        cases = [
            ("WriteByte", 300, "2c"),  # low 8 bits of a wider int
            ("WriteByte", 200, "c8"),
            ("WriteByte", -1, "ff"),
            ("WriteInt16", -32768, "0080"),
            ("WriteInt16", 70000, "7011"),  # low 16 bits: 0x11170
            ("WriteInt32", -2, "feffffff"),
            ("WriteInt32", 2**31, "00000080"),  # low 32 bits, as C would pass it
            ("WriteFloat", 1.0, "0000803f"),
            ("WriteFloat", 2, "00000040"),  # an int is taken as a number
            ("WriteFloatAsDouble", 1.0, "000000000000f03f"),
            # 0.1 is rounded to the single nearest it, then widened exactly:
            # passed as a double it would be 9a9999999999b93f.
            ("WriteFloatAsDouble", 0.1, "000000a09999b93f"),
        ]
        for write, value, image in cases:
            with self.subTest(write=write, value=value):
                self.assertEqual(self.written(write, value).hex(), image)

    def test_float_bit_patterns_pass_through_a_python_float_unchanged(self):
        # The double 7ff4000020000000 narrows to the signalling single
        # 7fa00001: sign, payload and signalling bit kept, where a C
        # conversion would quiet it. (A c_float is no longer taken: a raw
        # write takes what struct.pack takes.)
        signalling_nan = struct.unpack("<d", bytes.fromhex("000000200000f47f"))[0]
        self.assertEqual(self.written("WriteFloat", signalling_nan).hex(), "0100a07f")

    def test_reads_return_the_values_of_the_images(self):
        # Expected values: the images decoded by hand (see the write cases).
        cases = [
            ("ReadByte", "ff", "GetIntVal", 255),
            ("ReadInt16", "0080", "GetIntVal", -32768),
            ("ReadInt16", "0102", "GetIntVal", 513),
            ("ReadInt32", "feffffff", "GetIntVal", -2),
            ("ReadFloat", "00002040", "GetFloatVal", 2.5),
            ("ReadDoubleAsFloat", "9a9999999999b93f", "GetFloatVal", single(0.1)),
            ("ReadDoubleAsFloat", "9c7500883ce4377e", "GetFloatVal", math.inf),  # 1e300
        ]
        for read, image, get, value in cases:
            with self.subTest(read=read, image=image):
                handle = library.OpenRead(self.file_with(bytes.fromhex(image)))
                self.addCleanup(library.Close, handle)
                self.assertEqual(getattr(library, read)(handle), zorveka.OK)
                self.assertEqual(getattr(library, get)(), value)

    def test_every_type_round_trips_through_a_file(self):
        values = [(b, i16, i32, single(f), single(d))
                  for b, i16, i32, f, d in [(0, 0, 0, 0.0, 0.0),
                                            (255, -32768, -2**31, -1.5, 1e-40),
                                            (128, 32767, 2**31 - 1, 3.4e38, -0.1)]]
        path = self.dir / "r.bin"
        out = library.OpenWrite(path)
        for b, i16, i32, f, d in values:
            self.assertEqual(library.WriteByte(out, b), 0)
            self.assertEqual(library.WriteInt16(out, i16), 0)
            self.assertEqual(library.WriteInt32(out, i32), 0)
            self.assertEqual(library.WriteFloat(out, f), 0)
            self.assertEqual(library.WriteFloatAsDouble(out, d), 0)
        self.assertEqual(library.Close(out), 0)
        self.assertEqual(path.stat().st_size, 19 * len(values))

        back = library.OpenRead(path)
        self.addCleanup(library.Close, back)
        for record in values:
            got = []
            for read, get in [("ReadByte", "GetIntVal"), ("ReadInt16", "GetIntVal"),
                              ("ReadInt32", "GetIntVal"), ("ReadFloat", "GetFloatVal"),
                              ("ReadDoubleAsFloat", "GetFloatVal")]:
                self.assertEqual(getattr(library, read)(back), zorveka.OK)
                got.append(getattr(library, get)())
            self.assertEqual(tuple(got), record)
        self.assertEqual(library.ReadByte(back), zorveka.END_OF_FILE)

    def test_nan_stays_nan_through_the_double_image(self):
        path = self.dir / "nan.bin"
        out = library.OpenWrite(path)
        library.WriteFloatAsDouble(out, math.nan)
        library.Close(out)
        back = library.OpenRead(path)
        self.addCleanup(library.Close, back)
        self.assertEqual(library.ReadDoubleAsFloat(back), zorveka.OK)
        self.assertTrue(math.isnan(library.GetFloatVal()))


if __name__ == "__main__":
    unittest.main()
