#!/usr/bin/env python3
"""Loads ZORVEKA by name through the Python binding, writes a file of mixed
records, reads it back value by value until end of file, and prints the
values and a hex dump, in the same form as roundtrip_host.c.

usage: roundtrip_host.py [library-path [data-file [--why-open-failed]]]
With --why-open-failed, opens data-file (which must not exist) for reading and
prints the errno of the OSError that the failed open raised.
"""
import struct
import sys

import zorveka


def single(value):
    """value rounded to single precision, as C's float arithmetic would."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


def main(argv):
    library = zorveka.load(argv[1] if len(argv) > 1 else None)
    data_path = argv[2] if len(argv) > 2 else "roundtrip.bin"
    if argv[3:] == ["--why-open-failed"]:
        try:
            zorveka.open_read(data_path, library).close()
        except OSError as error:  # FileNotFoundError here
            print(f"OpenRead({data_path}) failed: error {error.errno} ({error.strerror})")
            return 0
        print(f"{data_path} exists", file=sys.stderr)
        return 1

    # Three records: a tag byte, a 16-bit count, a 32-bit id, a single and a
    # single stored as a double.
    with zorveka.open_write(data_path, library) as out:
        for i in range(3):
            out.write_byte(0xA0 + i)
            out.write_int16(-1000 * (i + 1))
            out.write_int32(100000 * (i + 1) + i)
            out.write_float(single(1.5 * (i + 1)))
            out.write_float_as_double(single(single(0.1) * (i + 1)))

    records = 0
    with zorveka.open_read(data_path, library) as f:
        while True:
            try:
                tag = f.read_byte()
            except EOFError:
                break
            count, id_, value, widened = (f.read_int16(), f.read_int32(), f.read_float(),
                                          f.read_double_as_float())
            print(f"record {records}: byte={tag} int16={count} int32={id_} float={value:g} "
                  f"double-as-float={widened:.9g}")
            records += 1

    with open(data_path, "rb") as raw:
        data = raw.read()
    print(f"{data_path}:", end="")
    for offset, byte in enumerate(data):
        if offset % 19 == 0:
            print(f"\n  {offset:04x} ", end="")
        print(f" {byte:02x}", end="")
    print(f"\n  ({len(data)} bytes, {records} records of 19 bytes)")
    return 0 if records == 3 else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
