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
import resource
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
CHUNK = 1 << 12  # values, as dump reads them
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


def timed(command):
    """The wall time and the processor time (user and system) of one run of
    command, its output to /dev/null. On a shared machine the processor
    time is the steadier of the two: waiting for a core does not count."""
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    start = time.perf_counter()
    with open(os.devnull, "w") as null:
        subprocess.run(command, stdout=null, stderr=subprocess.PIPE, check=True)
    wall = time.perf_counter() - start
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return wall, (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--mib", type=int, default=100, help="size of the file (MiB)")
    parser.add_argument("--runs", type=int, default=1, help="rounds of the three commands (median)")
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
        runs = {name: [] for name in commands}
        for _ in range(args.runs):  # rounds of every command, so that load drifts alike
            for name, command in commands.items():
                runs[name].append(timed(command))
    times = {name: [statistics.median(t[i] for t in got) for i in (0, 1)]
             for name, got in runs.items()}
    dump_wall, dump_cpu = times["zorveka dump --csv"]
    print(f"{args.mib} MiB of int32 records ({(args.mib << 20) // 4} values, seed {seed}), "
          f"CSV to /dev/null; {processor()}; Python {platform.python_version()}; "
          f"median of {args.runs} run(s); load average {os.getloadavg()[0]:.1f}")
    print(f"  {'':28} {'wall':>8} {'processor':>10}   dump / this: wall, processor")
    for name, (wall, cpu) in times.items():
        ratios = "" if name == "zorveka dump --csv" else \
            f"   {dump_wall / wall:.2f}, {dump_cpu / cpu:.2f}"
        print(f"  {name:28} {wall:7.2f}s {cpu:9.2f}s{ratios}")


if __name__ == "__main__":
    main()
