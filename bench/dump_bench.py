#!/usr/bin/env python3
"""Time of `python -m zorveka dump FILE --layout i --csv` against Python's
own struct.iter_unpack over the same file printed the same way, in one run:
a file of int32 records (100 MiB by default) in the page cache (TMPDIR),
every command's output to /dev/null, each a fresh process of this Python.

Two ways of printing with struct: the loop a user would write (one f-string
and one write per record), and the chunked %-formatting over map that dump
itself uses, so that the second ratio is the cost of reading through the
library alone.

usage: PYTHONPATH=<build>/python python3 bench/dump_bench.py [--mib M] [--runs R]
"""
import argparse
import os
import platform
import random
import statistics
import subprocess
import sys
import tempfile
import time

STRUCT_LOOP = """
import struct, sys
write = sys.stdout.write
with open(sys.argv[1], "rb") as f:
    data = f.read()
write("record,offset,int32\\n")
for n, (value,) in enumerate(struct.iter_unpack("<i", data)):
    write(f"{n},{4 * n},{value}\\n")
"""

STRUCT_CHUNKED = """
import operator, struct, sys
CHUNK = 1 << 16  # values, as dump reads them
row = "%s,%s,%s\\n"
first = operator.itemgetter(0)
write = sys.stdout.write
write("record,offset,int32\\n")
n = 0
with open(sys.argv[1], "rb") as f:
    while data := f.read(4 * CHUNK):
        count = len(data) // 4
        values = map(first, struct.iter_unpack("<i", data[: 4 * count]))
        write("".join(map(row.__mod__, zip(range(n, n + count),
                                          range(4 * n, 4 * (n + count), 4), values))))
        n += count
"""


def processor():
    """The processor's model name, from /proc/cpuinfo where there is one."""
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown processor"


def seconds(command, runs):
    """The median wall time of command over runs, its output to /dev/null."""
    times = []
    with open(os.devnull, "w") as null:
        for _ in range(runs):
            start = time.perf_counter()
            subprocess.run(command, stdout=null, stderr=subprocess.PIPE, check=True)
            times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mib", type=int, default=100, help="size of the file (MiB)")
    parser.add_argument("--runs", type=int, default=1, help="runs of each command (median)")
    args = parser.parse_args()
    seed = random.randrange(1 << 32)
    with tempfile.TemporaryDirectory(prefix="dump-bench-") as folder:
        path = os.path.join(folder, "int32.bin")
        with open(path, "wb") as f:  # random values: numbers of every length and sign
            f.write(random.Random(seed).randbytes(args.mib << 20))
        commands = {
            "zorveka dump --csv": [sys.executable, "-m", "zorveka", "dump", path, "--layout",
                                   "i", "--csv"],
            "struct, chunked as dump": [sys.executable, "-c", STRUCT_CHUNKED, path],
            "struct, a loop per record": [sys.executable, "-c", STRUCT_LOOP, path],
        }
        times = {name: seconds(command, args.runs) for name, command in commands.items()}
    dump_time = times["zorveka dump --csv"]
    print(f"{args.mib} MiB of int32 records ({(args.mib << 20) // 4} values, seed {seed}), "
          f"CSV to /dev/null; {processor()}; Python {platform.python_version()}; "
          f"median of {args.runs} run(s)")
    for name, value in times.items():
        ratio = "" if value is dump_time else f"   dump / this = {dump_time / value:.2f}"
        print(f"  {name:28} {value:7.2f} s{ratio}")


if __name__ == "__main__":
    main()
