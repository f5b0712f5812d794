"""Shared pieces of the binding's tests: the library under test and a
temporary folder per test. ZORVEKA_PYTHON_LAYER (compiled or ctypes)
chooses the layer under test."""
import os
import signal
import struct
import tempfile
import time
import unittest
import warnings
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


def exit_status_of_forked(body, limit):
    """The exit status of a child made by fork (from a process with threads)
    that runs body() and exits with the int it returns (4 if it raises); None
    if the child had not ended within limit seconds (it is then killed)."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)  # fork with threads
        pid = os.fork()
    if pid == 0:
        try:
            signal.alarm(int(limit) + 5)
            os._exit(body())
        finally:
            os._exit(4)
    deadline = time.monotonic() + limit
    while True:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return status
        if time.monotonic() > deadline:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            return None
        time.sleep(0.01)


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
