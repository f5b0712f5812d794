#!/usr/bin/env python3
"""Calls ZORVEKA through plain ctypes, without the zorveka package, and prints
why an open failed: the errno that OpenRead left, which ctypes keeps for the
calling thread when the library is loaded with use_errno=True.

usage: why_open_failed_ctypes.py library-path missing-file --why-open-failed
(the last word as for the other hosts; the file must not exist)
"""
import ctypes
import os
import sys


def main(argv):
    if len(argv) != 4 or argv[3] != "--why-open-failed":
        print(__doc__, file=sys.stderr)
        return 2
    library_path, data_path = argv[1], argv[2]
    # use_errno=True: ctypes saves errno after every call through this library
    # (and sets it from its private copy before each), per thread.
    library = ctypes.CDLL(library_path, use_errno=True)
    open_read = library.OpenRead
    open_read.restype = ctypes.c_void_p  # a pointer, not ctypes' default int
    open_read.argtypes = [ctypes.c_char_p]
    handle = open_read(os.fsencode(data_path))
    error = ctypes.get_errno()
    if handle is not None:  # a NULL c_void_p result is None
        print(f"{data_path} exists", file=sys.stderr)
        return 1
    print(f"OpenRead({data_path}) failed: error {error} ({os.strerror(error)})")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
