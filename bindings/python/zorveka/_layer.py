"""Which layer carries the calls into the library: the compiled core
(zorveka._core, a C extension) when it is built for this Python, else ctypes.

ZORVEKA_PYTHON_LAYER=ctypes forces the ctypes layer; =compiled makes a
missing compiled core an ImportError (the tests of each layer use them).
Without either, a fallback to ctypes says why, once, with a RuntimeWarning.
In a subinterpreter that cannot load the core (one with a GIL of its own,
from CPython 3.12 on) importing the package fails: the value slots' lock
must be the one of the whole process. Both layers give the same results;
the compiled one costs a fraction per call.
"""
import importlib
import importlib.util
import os
import threading
import warnings

_WANTED = os.environ.get("ZORVEKA_PYTHON_LAYER", "")
if _WANTED not in ("", "compiled", "ctypes"):
    raise ImportError(f"ZORVEKA_PYTHON_LAYER={_WANTED!r}: use 'compiled' or 'ctypes'")


def _in_subinterpreter():
    """True in an interpreter other than the main one (as far as CPython's
    own module of interpreters tells; False where it is not to be had)."""
    for name in ("_interpreters", "_xxsubinterpreters"):
        try:
            interpreters = importlib.import_module(name)
            return interpreters.get_current() != interpreters.get_main()
        except (ImportError, AttributeError):
            continue
    return False


def _import_core():
    """The compiled core, or None with the reason it is not used."""
    try:
        return importlib.import_module(f"{__package__}._core"), None
    except ImportError as error:
        if _WANTED == "compiled":
            raise ImportError(f"ZORVEKA_PYTHON_LAYER=compiled, but the compiled core is not "
                              f"there for this Python: {error}") from error
        if importlib.util.find_spec(f"{__package__}._core") is None:
            return None, ("the compiled core (zorveka._core) is not built for this Python, as "
                          "after a source install without a C compiler")
        return None, f"the compiled core does not load: {error}"


_built, _reason = _import_core()
core = _built if _WANTED != "ctypes" else None

if _built is None and _in_subinterpreter():
    # The slots are one per process; a lock of this interpreter's own would
    # let its reads and the other interpreters' take each other's values.
    raise ImportError(f"zorveka cannot be used in this subinterpreter: {_reason}, and without it "
                      "there is no lock of the value slots shared with the other interpreters. "
                      "Use it from the main interpreter, or from a subinterpreter that shares the "
                      "main interpreter's GIL")
if _built is None and _WANTED != "ctypes":
    warnings.warn(f"zorveka falls back to its ctypes layer, 20 to 35 times slower per call: "
                  f"{_reason}", RuntimeWarning, stacklevel=2)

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
