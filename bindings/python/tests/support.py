"""Shared pieces of the binding's tests: the library under test and a
temporary folder per test. ZORVEKA_PYTHON_LAYER (compiled or ctypes)
chooses the layer under test."""
import struct
import tempfile
import unittest
from pathlib import Path

import zorveka

# The library the package finds from where it sits: in the build tree, the
# one just built beside it.
library = zorveka.load()

# What a File method raises for a value of the wrong type, in both layers.
ARGUMENT_ERRORS = (TypeError,)


def single(value):
    """The single-precision value nearest value, as a Python float."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


class Index300:
    """An integer only through __index__."""

    def __index__(self):
        return 300


class FloatTenth:
    """A number only through __float__."""

    def __float__(self):
        return 0.1


class TempDirTest(unittest.TestCase):
    def setUp(self):
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        self.dir = Path(folder.name)

    def file_with(self, data, name="data.bin"):
        path = self.dir / name
        path.write_bytes(data)
        return path
