"""zorveka.dump and python -m zorveka dump: the records of a file as the
library reads them, floats as the shortest decimal of their single, the
summary of whole records and bytes left over, and the exit statuses."""
import array
import io
import os
import random
import re
import struct
import subprocess
import sys
import unittest
from decimal import ROUND_CEILING, ROUND_FLOOR, Context, Decimal
from unittest import mock

import zorveka
from support import TempDirTest, single
from zorveka import __main__ as zorveka_main
from zorveka import _dump
from zorveka._layout import Layout
from zorveka._single_text import reads_back, single_text

COMMAND_TIMEOUT = 60  # seconds for one run of the command line


def singles_file(path, bits):
    """Writes singles of the given 32-bit patterns through the library
    (a buffer of singles keeps a signalling NaN's bits)."""
    values = array.array("f", struct.pack(f"<{len(bits)}I", *bits))
    with zorveka.open_write(path) as f:
        f.write_many(zorveka.FLOAT, values)
    return path


def run_dump(*arguments):
    """python -m zorveka dump with arguments, in this test's environment."""
    return subprocess.run([sys.executable, "-m", "zorveka", "dump", *map(str, arguments)],
                          capture_output=True, text=True, timeout=COMMAND_TIMEOUT)


def dumped(path, layout, **options):
    """dump's output as a str, and its summary."""
    out = io.StringIO()
    summary = zorveka.dump(path, layout, out=out, **options)
    return out.getvalue(), summary


# bits: text. The texts are the shortest decimals of these singles, checked
# by hand against their exact values (the property test below checks any
# single by Decimal arithmetic); 0x6c50326f and 0x3764e943 need all 9
# significant digits (their 8-digit roundings, 1.0067789e+27 and
# 1.3644169e-05, are other singles).
SINGLE_TEXTS = {
    0x00000000: "0.0",
    0x80000000: "-0.0",
    0x3F800000: "1.0",
    0x3DCCCCCD: "0.1",  # 0.100000001490116...
    0x3E99999A: "0.3",  # 0.300000011920929...
    0x3F800001: "1.0000001",  # 1 + 2^-23
    0x3F7FFFFF: "0.99999994",  # 1 - 2^-24
    0x4B800001: "16777218.0",  # 2^24 + 2: past 2^24 singles are even
    0x6C50326F: "1.00677895e+27",
    0x3764E943: "1.36441695e-05",
    0x7F7FFFFF: "3.4028235e+38",  # the largest single
    0x00800000: "1.1754944e-38",  # the smallest normal single
    0x007FFFFF: "1.1754942e-38",  # the largest subnormal
    0x00000001: "1e-45",  # the smallest subnormal, 1.40129846e-45
    0x80000001: "-1e-45",
    0x7F800000: "inf",
    0xFF800000: "-inf",
    0x7FC00000: "nan(0x7fc00000)",  # the quiet NaN that arithmetic makes
    0xFFC00000: "nan(0xffc00000)",
    0x7FC00001: "nan(0x7fc00001)",  # quiet NaNs with payloads
    0xFFC12345: "nan(0xffc12345)",
    0x7FFFFFFF: "nan(0x7fffffff)",
}
SIGNALLING_NAN = 0x7F800001


class SingleText(unittest.TestCase):
    def test_the_table_of_singles(self):
        for bits, text in SINGLE_TEXTS.items():
            with self.subTest(bits=hex(bits)):
                self.assertEqual(single_text(bits), text)
        self.assertEqual(single_text(SIGNALLING_NAN), "nan(0x7f800001)")

    def test_a_decimal_rounded_onto_a_midpoint_reads_back_by_its_exact_value(self):
        # A decimal just off the midpoint between two singles becomes that
        # midpoint in float(), where rounding to single takes the even one
        # whichever side the decimal was on. midpoint: (the single below,
        # the single above); the midpoints are doubles, so Decimal() of
        # them is exact, and 200 digits put a decimal just off each.
        near = Context(prec=200)
        midpoints = {
            1 + 2.0**-24: (0x3F800000, 0x3F800001),  # 1.0 and 1.0000001
            -(1 + 2.0**-24): (0xBF800000, 0xBF800001),
            2.0**-150: (0x00000000, 0x00000001),  # 0.0 and the smallest subnormal
            2.0**128 - 2.0**103: (0x7F7FFFFF, 0x7F800000),  # the largest single and inf
        }
        for midpoint, (below, above) in midpoints.items():
            exact = Decimal(midpoint)
            even = below if below % 2 == 0 else above
            lower, higher = (below, above) if midpoint > 0 else (above, below)
            cases = [(exact, even), (near.next_minus(exact), lower),
                     (near.next_plus(exact), higher)]
            for decimal, read in cases:
                other = below + above - read
                with self.subTest(decimal=str(decimal)):
                    self.assertEqual(float(decimal), midpoint)  # the double rounding
                    self.assertTrue(reads_back(str(decimal), read))
                    self.assertFalse(reads_back(str(decimal), other))

    def test_random_singles_read_back_and_no_shorter_decimal_does(self):
        seed = random.randrange(1 << 32)
        print(f"seed {seed}")
        rng = random.Random(seed)
        for _ in range(3000):
            bits = rng.getrandbits(32)
            if bits & 0x7F800000 == 0x7F800000:
                continue
            text = single_text(bits)
            image = struct.pack("<I", bits)
            with self.subTest(bits=hex(bits), text=text, seed=seed):
                self.assertEqual(struct.pack("<f", float(text)), image)
                self.assertEqual(text, repr(float(text)))
                digits = len(Decimal(text).normalize().as_tuple().digits)
                if digits > 1:
                    exact = Decimal(struct.unpack("<f", image)[0])
                    for rounding in (ROUND_FLOOR, ROUND_CEILING):
                        shorter = Context(prec=digits - 1, rounding=rounding).plus(exact)
                        try:
                            back = struct.pack("<f", float(shorter))
                        except OverflowError:
                            continue
                        self.assertNotEqual(back, image, f"{shorter} is shorter")


class LayoutParsing(unittest.TestCase):
    def test_letters_sizes_and_column_names(self):
        # text: (letters, record size: 1 2 4 4 8 bytes a field, column names)
        cases = {
            "b h i f d": ("bhifd", 19, ["byte", "int16", "int32", "float", "double"]),
            "bhifd": ("bhifd", 19, ["byte", "int16", "int32", "float", "double"]),
            " i,i ": ("ii", 8, ["int32_1", "int32_2"]),
            "f f d f": ("ffdf", 20, ["float_1", "float_2", "double", "float_3"]),
        }
        for text, (letters, size, names) in cases.items():
            with self.subTest(text=text):
                layout = Layout(text)
                self.assertEqual("".join(layout.letters), letters)
                self.assertEqual(layout.size, size)
                self.assertEqual(layout.names, names)

    def test_unknown_or_no_letter_is_refused(self):
        for text in ("", " , ", "b q", "I", "i4"):
            with self.subTest(text=text):
                with self.assertRaises(ValueError):
                    Layout(text)


class DumpOfTheCHostsFile(TempDirTest):
    """The mixed records that examples/roundtrip_host.c writes, as dump shows
    them and as the C host printed them."""

    # Columns as wide as the widest value of their kind ("-2147483648",
    # "nan(0x7fc00000)"), so that every record lines up with the first.
    TABLE = (
        "record  offset  byte   int16        int32            float           double\n"
        "     0       0   160   -1000       100000              1.5              0.1\n"
        "     1      19   161   -2000       200001              3.0              0.2\n"
        "     2      38   162   -3000       300002              4.5              0.3\n"
    )

    def setUp(self):
        super().setUp()
        host = os.environ.get("ZORVEKA_C_HOST")
        if not host:
            self.skipTest("ZORVEKA_C_HOST names no C host (CTest sets it)")
        result = subprocess.run([host, zorveka.load().path, "records.bin"], cwd=self.dir,
                                capture_output=True, text=True, timeout=COMMAND_TIMEOUT)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.host_lines = re.findall(r"^record \d+: .*$", result.stdout, re.M)
        self.path = self.dir / "records.bin"

    def test_table_and_summary(self):
        text, summary = dumped(self.path, "b h i f d")
        self.assertEqual(text, self.TABLE)
        self.assertEqual(summary, _dump.DumpSummary(str(self.path), 57, 19, 3, 0, 0, 3))
        self.assertTrue(summary.whole)
        self.assertEqual(str(summary), f"{self.path}: 3 whole records of 19 bytes, "
                                       "no bytes left over")

    def test_values_are_those_the_c_host_printed(self):
        text, _ = dumped(self.path, "b h i f d", csv=True)
        lines = text.splitlines()
        self.assertEqual(lines[0], "record,offset,byte,int16,int32,float,double")
        self.assertEqual(lines[1:], ["0,0,160,-1000,100000,1.5,0.1",
                                     "1,19,161,-2000,200001,3.0,0.2",
                                     "2,38,162,-3000,300002,4.5,0.3"])
        self.assertEqual(len(self.host_lines), 3)
        for line, host_line in zip(lines[1:], self.host_lines):
            number, offset, *ours = line.split(",")
            theirs = re.findall(r"=(\S+)", host_line)
            with self.subTest(record=number):
                self.assertEqual(int(offset), 19 * int(number))
                self.assertEqual([int(v) for v in ours[:3]], [int(v) for v in theirs[:3]])
                # The C host prints %g and %.9g; both name the same single.
                self.assertEqual([single(float(v)) for v in ours[3:]],
                                 [single(float(v)) for v in theirs[3:]])

    def test_command_line_table_and_bytes_left_over(self):
        result = run_dump(self.path, "--layout", "b h i f d")
        self.assertEqual((result.returncode, result.stderr),
                         (0, f"{self.path}: 3 whole records of 19 bytes, no bytes left over\n"))
        self.assertEqual(result.stdout.splitlines()[0].split(),
                         ["record", "offset", "byte", "int16", "int32", "float", "double"])
        self.assertEqual(result.stdout.splitlines()[3].split(),
                         ["2", "38", "162", "-3000", "300002", "4.5", "0.3"])
        with open(self.path, "ab") as f:
            f.write(b"\x01\x02")
        result = run_dump(self.path, "--layout", "b h i f d", "--csv")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(len(result.stdout.splitlines()), 4)  # the 3 whole records only
        self.assertEqual(result.stderr,
                         f"{self.path}: 3 whole records of 19 bytes, 2 bytes left over: the "
                         "size, 59 bytes, is not a multiple of the record size\n")


class EdgeFloats(TempDirTest):
    """Singles and doubles whose text is easy to get wrong, written through
    the library (doubles it cannot write as raw images), read back by dump."""

    def test_singles_alone_and_between_integers(self):
        bits = list(SINGLE_TEXTS)
        path = singles_file(self.dir / "singles.bin", bits)
        text, summary = dumped(path, "f", csv=True)
        self.assertEqual(text.splitlines()[1:],
                         [f"{n},{4 * n},{SINGLE_TEXTS[b]}" for n, b in enumerate(bits)])
        self.assertEqual(summary.records, len(bits))
        # The same singles in records of mixed kinds: byte, float, float, int16.
        pairs = list(zip(bits[0::2], bits[1::2]))
        with zorveka.open_write(self.dir / "mixed.bin") as f:
            for n, pair in enumerate(pairs):
                f.write_byte(n)
                f.write_many(zorveka.FLOAT, array.array("f", struct.pack("<2I", *pair)))
                f.write_int16(-n)
        text, _ = dumped(self.dir / "mixed.bin", "b f f h", csv=True)
        self.assertEqual(text.splitlines()[1:],
                         [f"{n},{11 * n},{n},{SINGLE_TEXTS[a]},{SINGLE_TEXTS[b]},{-n}"
                          for n, (a, b) in enumerate(pairs)])

    def test_a_signalling_nan_keeps_its_bits(self):
        # Widening a single to a Python float would quiet it (0x7fc00001):
        # dump reads floats with read_many, whose array keeps the bits.
        path = singles_file(self.dir / "snan.bin", [SIGNALLING_NAN] * 2)
        with zorveka.open_write(self.dir / "mixed.bin") as f:
            f.write_byte(7)
            f.write_many(zorveka.FLOAT, array.array("f", struct.pack("<I", SIGNALLING_NAN)))
        for name, layout in (("snan.bin", "f"), ("snan.bin", "f f"), ("mixed.bin", "b f")):
            with self.subTest(layout=layout):
                out, _ = dumped(self.dir / name, layout, csv=True)
                self.assertEqual(out.splitlines()[1].split(",")[-1], "nan(0x7f800001)")

    def test_doubles_rounded_to_single(self):
        # double: what ReadDoubleAsFloat makes of it (rounded to the nearest
        # single; past the largest single, infinity; below half the smallest
        # subnormal, zero keeping its sign).
        cases = [
            (0.1, "0.1"),
            (-2.5, "-2.5"),
            (1e300, "inf"),
            (-1e300, "-inf"),
            (1e-300, "0.0"),
            (-1e-300, "-0.0"),
            (1.401298464324817e-45, "1e-45"),
            (float("inf"), "inf"),
            (123456789.0, "123456790.0"),  # the nearest single is 123456792
        ]
        path = self.file_with(b"".join(struct.pack("<d", d) for d, _ in cases))
        text, _ = dumped(path, "d", csv=True)
        self.assertEqual([line.split(",")[2] for line in text.splitlines()[1:]],
                         [t for _, t in cases])
        widened = [single(float(t)) for _, t in cases[:2]]
        with zorveka.open_write(self.dir / "widened.bin") as f:
            f.write_many(zorveka.FLOAT_AS_DOUBLE, widened)
        text, _ = dumped(self.dir / "widened.bin", "d", csv=True)
        self.assertEqual(text.splitlines()[1:], ["0,0,0.1", "1,8,-2.5"])


class RecordsShown(TempDirTest):
    """--skip and --count, the reads in chunks, and what is left over."""

    def test_skip_and_count_pick_the_records(self):
        path = self.file_with(struct.pack("<10h", *range(100, 110)))
        # (skip, count): the record numbers printed
        cases = {
            (0, None): range(10), (3, None): range(3, 10), (0, 4): range(4),
            (2, 5): range(2, 7), (8, 5): range(8, 10), (10, None): range(0),
            (12, 3): range(0), (4, 0): range(0),
        }
        for (skip, count), numbers in cases.items():
            for layout in ("h", "b b"):  # one kind in bulk; per value
                with self.subTest(skip=skip, count=count, layout=layout):
                    text, summary = dumped(path, layout, csv=True, skip=skip, count=count)
                    got = [int(line.split(",")[0]) for line in text.splitlines()[1:]]
                    self.assertEqual(got, list(numbers))
                    self.assertEqual((summary.records, summary.shown), (10, len(numbers)))
        text, _ = dumped(path, "h", csv=True, skip=8)
        self.assertEqual(text.splitlines()[1:], ["8,16,108", "9,18,109"])
        text, _ = dumped(path, "b b", csv=True, skip=9)
        self.assertEqual(text.splitlines()[1:], ["9,18,109,0"])

    def test_chunks_join_without_a_seam(self):
        # More values than one bulk read and more records than one mixed
        # chunk; the expected lines come from struct.
        count = _dump._BULK_VALUES + 7
        numbers = array.array("i", (v * 7919 - 2**30 for v in range(count)))
        path = self.dir / "ints.bin"
        with zorveka.open_write(path) as f:
            f.write_many(zorveka.INT32, numbers)
        text, _ = dumped(path, "i", csv=True)
        self.assertEqual(text, "record,offset,int32\n" + "".join(
            f"{n},{4 * n},{v}\n" for n, v in enumerate(numbers)))
        text, _ = dumped(path, "i i i", csv=True, skip=1)
        triples = list(struct.iter_unpack("<3i", numbers[: count // 3 * 3].tobytes()))[1:]
        self.assertEqual(text.splitlines()[1:],
                         [f"{n},{12 * n},{a},{b},{c}" for n, (a, b, c) in enumerate(triples, 1)])
        records = _dump._MIXED_RECORDS + 3
        text, _ = dumped(path, "h i b b", csv=True, count=records)
        data = numbers.tobytes()[: 8 * records]
        self.assertEqual(text.splitlines()[1:], [
            f"{n},{8 * n},{h},{i},{b1},{b2}"
            for n, (h, i, b1, b2) in enumerate(struct.iter_unpack("<hiBB", data))])

    def test_bytes_left_over(self):
        # (bytes in the file, layout): (whole records, bytes left over)
        cases = {
            (0, "i"): (0, 0), (3, "i"): (0, 3), (10, "i"): (2, 2),
            (19, "b h i f d"): (1, 0), (20, "b h i f d"): (1, 1), (7, "d"): (0, 7),
        }
        for (size, layout), (records, left_over) in cases.items():
            with self.subTest(size=size, layout=layout):
                path = self.file_with(bytes(size))
                text, summary = dumped(path, layout, csv=True)
                self.assertEqual(len(text.splitlines()), 1 + records)
                self.assertEqual((summary.records, summary.left_over, summary.whole),
                                 (records, left_over, left_over == 0))
                if left_over:
                    self.assertIn(f"{left_over} byte", str(summary))
                    self.assertIn("is not a multiple of the record size", str(summary))

    def test_a_file_that_ends_before_its_size_is_an_error(self):
        path = self.file_with(struct.pack("<3i", 1, 2, 3))
        for layout in ("i", "h b b"):
            with self.subTest(layout=layout), \
                    mock.patch.object(_dump, "_regular_file_size", return_value=16):
                with self.assertRaisesRegex(EOFError, "ended before the 16 bytes"):
                    dumped(path, layout)


class Progress(TempDirTest):
    def test_a_line_rewritten_in_place_then_cleared(self):
        path = self.file_with(bytes(4000))
        progress = io.StringIO()
        with mock.patch.object(_dump, "PROGRESS_MIN_BYTES", 100):
            dumped(path, "i", progress=progress)
        text = progress.getvalue()
        self.assertRegex(text, r"^\rdump: \d+% of 0 MiB")
        self.assertNotIn("\n", text)  # one line, rewritten in place
        self.assertTrue(text.endswith("\r"))
        self.assertEqual(text.split("\r")[-2].strip(), "")  # cleared before the summary

    def test_none_for_a_small_file(self):
        progress = io.StringIO()
        dumped(self.file_with(bytes(4000)), "i", progress=progress)
        self.assertEqual(progress.getvalue(), "")


class Terminal(io.StringIO):
    def isatty(self):
        return True


class CommandLine(TempDirTest):
    def test_a_progress_line_while_the_records_go_elsewhere_than_the_terminal(self):
        path = self.file_with(bytes(4000))
        # standard output a terminal: whether standard error gets a progress line
        for stdout_on_terminal, progress in ((False, True), (True, False)):
            stdout = Terminal() if stdout_on_terminal else io.StringIO()
            with self.subTest(stdout_on_terminal=stdout_on_terminal), \
                    mock.patch.object(_dump, "PROGRESS_MIN_BYTES", 100), \
                    mock.patch("sys.stdout", stdout), mock.patch("sys.stderr", Terminal()):
                self.assertEqual(zorveka_main.main(["dump", str(path), "--layout", "i"]), 0)
                self.assertEqual("\rdump: " in sys.stderr.getvalue(), progress)
                self.assertTrue(sys.stderr.getvalue().endswith("no bytes left over\n"))
                self.assertEqual(len(stdout.getvalue().splitlines()), 1001)

    def test_csv_output_is_only_csv(self):
        path = singles_file(self.dir / "s.bin", [0x3F800000, 0x7FC00001])
        result = run_dump(path, "--layout", "f", "--csv", "--skip", "1")
        self.assertEqual(result.returncode, 0)
        self.assertEqual(result.stdout, "record,offset,float\n1,4,nan(0x7fc00001)\n")
        self.assertEqual(result.stderr, f"{path}: 2 whole records of 4 bytes, 1 shown from "
                                        "record 1, no bytes left over\n")

    def test_errors_are_one_line_and_status_2(self):
        path = self.file_with(bytes(8))
        # arguments: what the one line says
        cases = [
            ((self.dir / "missing.bin", "--layout", "i"), "missing.bin: No such file"),
            ((path, "--layout", "i q"), "unknown field 'q'"),
            ((path, "--layout", ""), "has no field"),
            ((self.dir, "--layout", "i"), "is not a regular file"),
        ]
        for arguments, message in cases:
            with self.subTest(arguments=arguments):
                result = run_dump(*arguments)
                self.assertEqual((result.returncode, result.stdout), (2, ""))
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertTrue(result.stderr.startswith("python -m zorveka dump: error: "))
                self.assertIn(message, result.stderr)
        for arguments in ((path,), (path, "--layout", "i", "--count", "-1"),
                          (path, "--layout", "i", "--skip", "x")):
            with self.subTest(arguments=arguments):
                result = run_dump(*arguments)  # argparse's own: usage, then the error
                self.assertEqual((result.returncode, result.stdout), (2, ""))
                self.assertIn("error: ", result.stderr)

    def test_a_reader_that_stops_early_ends_it_quietly(self):
        path = self.dir / "many.bin"
        with zorveka.open_write(path) as f:
            f.write_many(zorveka.INT32, range(200_000))
        process = subprocess.Popen(
            [sys.executable, "-m", "zorveka", "dump", path, "--layout", "i"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            first = process.stdout.readline()
            process.stdout.close()  # as head does after its lines
            _, errors = process.communicate(timeout=COMMAND_TIMEOUT)
        finally:
            process.kill()
        self.assertEqual(first.split(), [b"record", b"offset", b"int32"])
        self.assertEqual((process.returncode, errors), (1, b""))


if __name__ == "__main__":
    unittest.main()
