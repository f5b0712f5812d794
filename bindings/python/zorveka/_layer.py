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


def _import_core():
    try:
        return importlib.import_module(f"{__package__}._core")
    except ImportError as error:
        if _WANTED == "compiled":
            raise ImportError(f"ZORVEKA_PYTHON_LAYER=compiled, but the compiled core is not "
                              f"there for this Python: {error}") from error
        return None


_built = _import_core()
core = _built if _WANTED != "ctypes" else None

LAYER = "compiled" if core is not None else "ctypes"

# The library keeps the value of the last read in one process-wide slot per
# kind, so a read and the getter that fetches its value must not be split by
# another thread's read. Every File read holds this lock around the pair,
# taken and released in C with no Python code in between (so no signal
# handler can run while a File read holds it); code that calls
# ReadXxx/GetXxxVal directly from several threads should hold it too.
#
# Whenever the compiled core is built it is the core's own lock (the
# interface of threading.Lock; waiters served in arrival order), in both
# layers, so the layers exclude each other. A Python without the core gets
# a threading.Lock, which serves waiters in no particular order.
slot_lock = _built.slot_lock if _built is not None else threading.Lock()


def _free_slot_lock_in_child():
    """The child of a fork has only the forking thread: a lock held by
    another thread would stay taken for ever."""
    if _built is not None:
        _built._after_fork_in_child()
    elif hasattr(slot_lock, "_at_fork_reinit"):
        slot_lock._at_fork_reinit()
    elif slot_lock.locked():
        slot_lock.release()


if hasattr(os, "register_at_fork"):
    os.register_at_fork(after_in_child=_free_slot_lock_in_child)
