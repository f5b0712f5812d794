"""zorveka.dump and python -m zorveka dump: the records of a file as the
library reads them, floats as the shortest decimal of their single, the
summary of whole records and bytes left over, and the exit statuses; all
printed by the native command zorveka-dump, which both must match byte for
byte; read_records() and --npy, checked against numpy.fromfile."""
import array
import functools
import io
import math
import os
import random
import re
import signal
import struct
import subprocess
import sys
import unittest
import warnings
from decimal import ROUND_CEILING, ROUND_FLOOR, Context, Decimal
from fractions import Fraction
from unittest import mock

import zorveka
from support import TempDirTest, single
from zorveka import _dump, _native
from zorveka._layout import Layout

try:
    import numpy
except ImportError:
    # A run that was promised NumPy must not pass by skipping its cases.
    if os.environ.get("ZORVEKA_TEST_NEEDS_NUMPY"):
        raise
    numpy = None

COMMAND_TIMEOUT = 60  # seconds for one run of the command line


def singles_file(path, bits):
    """Writes singles of the given 32-bit patterns through the library
    (a buffer of singles keeps a signalling NaN's bits)."""
    values = array.array("f", struct.pack(f"<{len(bits)}I", *bits))
    with zorveka.open_write(path) as f:
        f.write_many(zorveka.FLOAT, values)
    return path


def run_dump(*arguments, native=False, text=True):
    """python -m zorveka dump with arguments, in this test's environment, or
    with native the command itself."""
    command = [_native.command_path()] if native else [sys.executable, "-m", "zorveka", "dump"]
    return subprocess.run([*command, *map(str, arguments)], capture_output=True, text=text,
                          timeout=COMMAND_TIMEOUT, env=_native._environment())


def single_texts(directory, bits):
    """The texts that dump prints for singles of the given 32-bit patterns."""
    path = singles_file(directory / "texts.bin", bits)
    out, _ = dumped(path, "f", csv=True, check=False)
    return [line.split(",")[2] for line in out.splitlines()[1:]]


def reads_back(text, bits):
    """The test's own reading of a decimal: True when text, rounded once to
    the nearest single (ties to even, as C's strtof does), is the single of
    pattern bits."""
    double = float(text)
    half_gap = _tie(double)
    if half_gap is not None and Fraction(text) != Fraction(double):
        # float() rounded the decimal onto the midpoint between two singles,
        # where rounding again would take the even one whichever side the
        # decimal lies on: step to the single on its side.
        step = math.copysign(math.ldexp(1.0, half_gap), double)
        double += step if abs(Fraction(text)) > abs(Fraction(double)) else -step
    try:
        return struct.pack("<f", double) == struct.pack("<I", bits)
    except OverflowError:  # rounds past the largest single: an infinity
        return struct.pack("<f", math.copysign(math.inf, double)) == struct.pack("<I", bits)


def _tie(double):
    """The power of two of half the gap between the singles around double
    when double lies exactly halfway between them, else None."""
    if not math.isfinite(double) or double == 0.0:
        return None
    half_gap = math.frexp(double)[1] - 25 if abs(double) >= 2.0**-126 else -150
    scaled = math.ldexp(double, -half_gap)
    return half_gap if scaled.is_integer() and int(scaled) % 2 == 1 else None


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
    0x0F800000: "1.2621775e-29",  # 2^-96: the gap below is half the gap above
}
SIGNALLING_NAN = 0x7F800001


class SingleText(TempDirTest):
    def test_the_table_of_singles(self):
        bits = [*SINGLE_TEXTS, SIGNALLING_NAN]
        texts = single_texts(self.dir, bits)
        for pattern, text in zip(bits, texts):
            with self.subTest(bits=hex(pattern)):
                self.assertEqual(text, SINGLE_TEXTS.get(pattern, "nan(0x7f800001)"))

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
        patterns = [b for b in (rng.getrandbits(32) for _ in range(3000))
                    if b & 0x7F800000 != 0x7F800000]
        for bits, text in zip(patterns, single_texts(self.dir, patterns)):
            image = struct.pack("<I", bits)
            with self.subTest(bits=hex(bits), text=text, seed=seed):
                self.assertTrue(reads_back(text, bits))
                self.assertEqual(struct.pack("<f", float(text)), image)
                self.assertEqual(text, repr(float(text)))
                digits = len(Decimal(text).normalize().as_tuple().digits)
                if digits > 1:
                    exact = Decimal(struct.unpack("<f", image)[0])
                    for rounding in (ROUND_FLOOR, ROUND_CEILING):
                        shorter = Context(prec=digits - 1, rounding=rounding).plus(exact)
                        self.assertFalse(reads_back(str(shorter), bits), f"{shorter} is shorter")


class LayoutParsing(unittest.TestCase):
    def test_letters_sizes_and_column_names(self):
        # text: (letters, record size: 1 2 4 4 8 bytes a field, column names)
        cases = {
            "b h i f d": ("bhifd", 19, ["byte", "int16", "int32", "float", "double_as_float"]),
            "bhifd": ("bhifd", 19, ["byte", "int16", "int32", "float", "double_as_float"]),
            " i,i ": ("ii", 8, ["int32_1", "int32_2"]),
            "f f d f": ("ffdf", 20, ["float_1", "float_2", "double_as_float", "float_3"]),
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
        "record  offset  byte   int16        int32            float  double_as_float\n"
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
        self.assertEqual(lines[0], "record,offset,byte,int16,int32,float,double_as_float")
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
                         ["record", "offset", "byte", "int16", "int32", "float",
                          "double_as_float"])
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
        # Edge values on purpose: the layout check would rightly warn.
        text, summary = dumped(path, "f", csv=True, check=False)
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
        text, _ = dumped(self.dir / "mixed.bin", "b f f h", csv=True, check=False)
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
        text, _ = dumped(path, "d", csv=True, check=False)  # edge values on purpose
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
        # More text than the command's 1 MiB output buffer, records across
        # its 4096-record steps; the expected lines come from struct.
        count = 100_003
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
        records = 4096 + 3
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
        # The file is cut short while the command waits for its reader: the
        # next read through the library meets the end.
        path = self.dir / "shrinks.bin"
        with zorveka.open_write(path) as f:
            f.write_many(zorveka.INT32, range(2_000_000))
        size = os.path.getsize(path)

        class CuttingReader(io.StringIO):
            def write(self, text):
                if not self.tell():
                    os.truncate(path, 16)
                return super().write(text)

        for layout in ("i", "h b b"):
            with self.subTest(layout=layout):
                with zorveka.open_write(path) as f:
                    f.write_many(zorveka.INT32, range(2_000_000))
                with self.assertRaisesRegex(EOFError, f"ended before the {size} bytes"):
                    zorveka.dump(path, layout, out=CuttingReader())


# A sparse file over the size from which the command shows a progress line:
# the tests print few of its records.
BIG = _dump.PROGRESS_MIN_BYTES + (1 << 20)


class Progress(TempDirTest):
    def big_file(self):
        path = self.dir / "big.bin"
        with open(path, "wb") as f:
            f.truncate(BIG)
        return path

    def test_a_line_rewritten_in_place_then_cleared(self):
        progress = io.StringIO()
        dumped(self.big_file(), "i", progress=progress, count=1000)
        text = progress.getvalue()
        self.assertRegex(text, r"^\rdump: \d+% of 0 MiB")
        self.assertNotIn("\n", text)  # one line, rewritten in place
        self.assertTrue(text.endswith("\r"))
        self.assertEqual(text.split("\r")[-2].strip(), "")  # cleared before the summary

    def test_none_for_a_small_file(self):
        progress = io.StringIO()
        dumped(self.file_with(bytes(4000)), "i", progress=progress)
        self.assertEqual(progress.getvalue(), "")


class CommandLine(TempDirTest):
    @unittest.skipUnless(hasattr(os, "openpty"), "needs a pseudo-terminal")
    def test_a_progress_line_while_the_records_go_elsewhere_than_the_terminal(self):
        path = self.dir / "big.bin"
        with open(path, "wb") as f:
            f.truncate(BIG)
        # standard output a terminal: whether standard error gets a progress line
        for stdout_on_terminal, progress in ((False, True), (True, False)):
            with self.subTest(stdout_on_terminal=stdout_on_terminal):
                errors_master, errors = os.openpty()
                out_master, out = os.openpty() if stdout_on_terminal else (None, subprocess.PIPE)
                result = subprocess.run(
                    [sys.executable, "-m", "zorveka", "dump", path, "--layout", "i",
                     "--count", "10"], stdout=out, stderr=errors, timeout=COMMAND_TIMEOUT)
                os.close(errors)
                seen = os.read(errors_master, 1 << 16).decode()
                os.close(errors_master)
                if out_master is not None:
                    os.close(out)
                    os.close(out_master)
                self.assertEqual(result.returncode, 0)
                self.assertEqual("\rdump: " in seen, progress, seen)
                self.assertTrue(seen.endswith("10 shown from record 0, no bytes left over\r\n"),
                                seen)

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

    @unittest.skipUnless(hasattr(signal, "SIGPIPE"), "no SIGPIPE here")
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
        # As for any command whose reader went away: killed by SIGPIPE, no
        # message, never status 1 (which says the file has bytes left over).
        self.assertEqual(first.split(), [b"record", b"offset", b"int32"])
        self.assertEqual((process.returncode, errors), (-signal.SIGPIPE, b""))
        native = subprocess.Popen([_native.command_path(), path, "--layout", "i"],
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                  env=_native._environment())
        try:
            native.stdout.readline()
            native.stdout.close()
            _, errors = native.communicate(timeout=COMMAND_TIMEOUT)
        finally:
            native.kill()
        self.assertEqual((native.returncode, errors), (-signal.SIGPIPE, b""))


# Layouts of every kind, alone and mixed, and a file of bytes that make all
# sorts of values in each (NaNs, denormals, extremes).
LAYOUTS = ["b", "h", "i", "f", "d", "b h i f d", "d f i h b", "f f", "h b b i", "d d b"]


class OneEngine(TempDirTest):
    """python -m zorveka dump, zorveka.dump() and the native command print
    the same bytes."""

    def test_every_layout_byte_for_byte(self):
        rng = random.Random(1215)
        data = bytes(rng.getrandbits(8) for _ in range(19 * 997 + 5))
        data += struct.pack("<4f2d", 0.1, -0.0, math.inf, 1e-45, 1e300, 0.1)
        path = self.file_with(data)
        for layout in LAYOUTS:
            for options in ((), ("--csv",), ("--skip", "7", "--count", "50")):
                with self.subTest(layout=layout, options=options):
                    native = run_dump(path, "--layout", layout, *options, native=True, text=False)
                    if options != ("--csv",):  # an interpreter's start each: two of three do
                        python = run_dump(path, "--layout", layout, *options, text=False)
                        self.assertEqual(python.stdout, native.stdout)
                        self.assertEqual(python.returncode, native.returncode)
                        self.assertEqual(python.stderr, native.stderr.replace(
                            b"zorveka-dump: ", b"python -m zorveka dump: "))
                    csv = "--csv" in options
                    skip = 7 if options[1:2] == ("7",) else 0
                    count = 50 if skip else None
                    with warnings.catch_warnings():
                        warnings.simplefilter("ignore", _dump.LayoutWarning)
                        text, summary = dumped(path, layout, csv=csv, skip=skip, count=count)
                    self.assertEqual(text.encode(), native.stdout)
                    self.assertEqual(str(summary) + "\n", native.stderr.decode().splitlines(True)[-1])


class LayoutCheck(TempDirTest):
    def test_a_wrong_layout_of_the_right_size_is_named(self):
        path = self.dir / "records.bin"
        with open(path, "wb") as f:
            for n in range(200):
                f.write(struct.pack("<if", n, 20.5 + n / 8))
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            dumped(path, "i f")
            self.assertEqual(caught, [])
            dumped(path, "f i")
        messages = [str(w.message) for w in caught]
        self.assertTrue(all(w.category is _dump.LayoutWarning for w in caught))
        self.assertEqual(len(messages), 2, messages)
        self.assertTrue(messages[0].startswith("column 1 (float): "), messages)
        self.assertTrue(messages[1].startswith("column 2 (int32): "), messages)
        result = run_dump(path, "--layout", "f i")
        self.assertEqual(result.returncode, 0)
        self.assertIn("python -m zorveka dump: warning: column 1 (float): ", result.stderr)

    def test_guess(self):
        path = self.dir / "records.bin"
        with open(path, "wb") as f:
            for n in range(500):
                f.write(struct.pack("<ifh", 1_700_000_000 + 7 * n, 20 + (n % 13) / 4, 900 - n))
        result = run_dump(path, "--guess", "10")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines()[1].split()[3:], ["i", "f", "h"])


NUMPY_TYPES = {"b": "u1", "h": "<i2", "i": "<i4", "f": "<f4", "d": "<f8"}


class Records(TempDirTest):
    """read_records() and --npy: the records as arrays, equal to what
    numpy.fromfile reads with the matching dtype (the doubles narrowed)."""

    def setUp(self):
        super().setUp()
        rng = random.Random(7)
        self.path = self.file_with(bytes(rng.getrandbits(8) for _ in range(19 * 300)))

    def expected(self, layout):
        """numpy.fromfile's records, or struct's without NumPy: one list per column."""
        letters = Layout(layout).letters
        data = self.path.read_bytes()
        record = struct.Struct("<" + "".join({"b": "B"}.get(c, c) for c in letters))
        rows = list(record.iter_unpack(data[: len(data) // record.size * record.size]))
        return [[row[j] for row in rows] for j in range(len(letters))]

    @staticmethod
    def same(got, want, letter):
        """Equal as the library reads them: a double narrowed to a single; NaN
        patterns compared as bits."""
        if letter in "fd":
            want = [struct.unpack("<I", struct.pack("<f", single_of(v)))[0] for v in want]
            got = [struct.unpack("<I", struct.pack("<f", v))[0] for v in got]
            return [g if (g & 0x7F800000) != 0x7F800000 or not g & 0x7FFFFF else "nan"
                    for g in got] == [w if (w & 0x7F800000) != 0x7F800000 or not w & 0x7FFFFF
                                      else "nan" for w in want]
        return list(got) == list(want)

    def test_columns_without_numpy(self):
        for layout in LAYOUTS:
            with self.subTest(layout=layout), mock.patch.dict(sys.modules, {"numpy": None}):
                columns = zorveka.read_records(self.path, layout)
                names = Layout(layout).names
                self.assertEqual(list(columns), names)
                for letter, name, want in zip(Layout(layout).letters, names,
                                              self.expected(layout)):
                    self.assertIsInstance(columns[name], array.array)
                    self.assertTrue(self.same(columns[name], want, letter), name)

    @unittest.skipIf(numpy is None, "NumPy is not installed for this Python")
    def test_structured_array_equals_numpy_fromfile(self):
        for layout in LAYOUTS:
            with self.subTest(layout=layout):
                letters = Layout(layout).letters
                names = Layout(layout).names
                dtype = numpy.dtype([(n, NUMPY_TYPES[c]) for n, c in zip(names, letters)])
                want = numpy.fromfile(self.path, dtype=dtype)
                got = zorveka.read_records(self.path, layout)
                self.assertEqual(got.dtype.names, tuple(names))
                self.assertEqual(len(got), len(want))
                for name, letter in zip(names, letters):
                    expected = want[name]
                    if letter == "d":
                        with numpy.errstate(over="ignore"):  # doubles beyond the singles: inf
                            expected = expected.astype("<f4")
                    if letter in "fd":
                        self.assertTrue(numpy.array_equal(got[name], expected, equal_nan=True),
                                        name)
                    else:
                        self.assertTrue(numpy.array_equal(got[name], expected), name)
                part = zorveka.read_records(self.path, layout, skip=3, count=5)
                self.assertEqual(part.tobytes(), got[3:8].tobytes())

    @unittest.skipIf(numpy is None, "NumPy is not installed for this Python")
    def test_npy_reads_back_as_printed(self):
        npy = self.dir / "records.npy"
        result = run_dump(self.path, "--layout", "b h i f d", "--csv", "--npy", npy)
        self.assertIn(result.returncode, (0, 1), result.stderr)
        array_ = numpy.load(npy)
        self.assertIn("narrowed to float32",
                      str(array_.dtype.fields["double_as_float"][2:]))
        lines = result.stdout.splitlines()[1:]
        self.assertEqual(len(lines), len(array_))
        columns = Layout("b h i f d").names
        for n, line in enumerate(lines):
            values = line.split(",")[2:]
            for text, name in zip(values, columns):
                value = array_[name][n]
                if text.startswith("nan("):  # its bits, as the column's 32-bit patterns
                    bits = array_[name].view("<u4")[n]
                    self.assertEqual(int(text[4:-1], 16), int(bits))
                elif name in ("float", "double_as_float"):
                    self.assertEqual(single_of(float(text)), float(value))
                else:
                    self.assertEqual(int(text), int(value))


def single_of(value):
    """value narrowed to a single as ReadDoubleAsFloat narrows it: to the
    nearest, infinities past the largest single."""
    try:
        return struct.unpack("<f", struct.pack("<f", value))[0]
    except OverflowError:
        return math.copysign(math.inf, value)


if __name__ == "__main__":
    unittest.main()
