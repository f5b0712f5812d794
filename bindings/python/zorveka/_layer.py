"""Which layer carries the calls into the library: the compiled core
(zorveka._core, a C extension) when it is built for this Python, else ctypes.

ZORVEKA_PYTHON_LAYER=ctypes forces the ctypes layer; =compiled makes a
missing compiled core an ImportError instead of a quiet fallback (the tests
of each layer use them). Both layers give the same results; the compiled
one costs a fraction per call.
"""
import importlib
import os
import threading

_WANTED = os.environ.get("ZORVEKA_PYTHON_LAYER", "")
if _WANTED not in ("", "compiled", "ctypes"):
    raise ImportError(f"ZORVEKA_PYTHON_LAYER={_WANTED!r}: use 'compiled' or 'ctypes'")

core = None
if _WANTED != "ctypes":
    try:
        core = importlib.import_module(f"{__package__}._core")
    except ImportError as error:
        if _WANTED == "compiled":
            raise ImportError(f"ZORVEKA_PYTHON_LAYER=compiled, but the compiled core is not "
                              f"there for this Python: {error}") from error

LAYER = "compiled" if core is not None else "ctypes"

# The library keeps the value of the last read in one process-wide slot per
# kind, so a read and the getter that fetches its value must not be split by
# another thread's read. Every File read holds this lock around the pair;
# code that calls ReadXxx/GetXxxVal directly from several threads should
# hold it too. With the compiled core it is the core's own lock (the same
# interface as threading.Lock), which its C code takes without a Python call.
slot_lock = core.slot_lock if core is not None else threading.Lock()
