#!/usr/bin/env python3
"""zorveka-dump against what a user would otherwise run, in one run, on a
file of `b h i f d` records (200 MiB by default) in the page cache (TMPDIR),
every command's output to /dev/null, each a fresh process:

  - numpy.fromfile + pandas to_csv, the same columns (record, offset, the
    values; the double narrowed to float32 as ReadDoubleAsFloat narrows it):
    the native CSV should be at least 10 times faster;
  - python -m zorveka dump --csv, which runs the native command: within 1.5
    times the native CSV;
  - the native table: within 1.5 times the native CSV;
  - --npy to /dev/null (the same reads through the library, no text), which
    splits the time between reading and formatting and writing;
  - --skip to the last 10 records against --count 10: what a skip costs;
  - the peak resident memory of the native CSV of a file a tenth the size
    and of the whole file: flat with the size.

usage: PYTHONPATH=<build>/python python3 bench/dump_bench.py --command <build>/zorveka-dump
           [--mib M] [--runs R] [--json OUT] [--svg OUT]
"""
import argparse
import json
import os
import platform
import statistics
import subprocess
import sys
import tempfile
import time

PANDAS_CSV = """
import sys
import numpy, pandas
path = sys.argv[1]
dtype = numpy.dtype([("byte", "u1"), ("int16", "<i2"), ("int32", "<i4"), ("float", "<f4"),
                     ("double", "<f8")])
records = numpy.fromfile(path, dtype=dtype)
frame = pandas.DataFrame({name: records[name] for name in dtype.names})
frame["double"] = frame["double"].astype("float32")  # as ReadDoubleAsFloat gives it
frame.insert(0, "offset", numpy.arange(len(frame), dtype="i8") * dtype.itemsize)
frame.index.name = "record"
frame.to_csv(sys.stdout)
"""

GNU_TIME = "/usr/bin/time"  # Debian's time package
LAYOUT = "b h i f d"
RECORD = 19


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
    """Wall time, processor time (user and system) and peak resident memory
    (KiB) of one run of command, its output to /dev/null. On a shared
    machine the processor time is the steadier: waiting for a core does not
    count. The peak comes from GNU time, a small process: a child forked
    from this one would inherit its peak."""
    with tempfile.NamedTemporaryFile("r") as peak, open(os.devnull, "wb") as null:
        start = time.perf_counter()
        process = subprocess.Popen([GNU_TIME, "-f", "%M", "-o", peak.name, *command],
                                   stdout=null, stderr=subprocess.DEVNULL)
        _, status, usage = os.wait4(process.pid, 0)
        wall = time.perf_counter() - start
        kib = int(peak.read().split()[-1])
    code = os.waitstatus_to_exitcode(status)
    if code not in (0, 1):
        raise SystemExit(f"{command} ended with {code}")
    return wall, usage.ru_utime + usage.ru_stime, kib


def write_records(path, mib, seed):
    """A file of mib MiB of b h i f d records with the values of measurements."""
    import numpy
    rng = numpy.random.default_rng(seed)
    count = (mib << 20) // RECORD
    dtype = numpy.dtype([("b", "u1"), ("h", "<i2"), ("i", "<i4"), ("f", "<f4"), ("d", "<f8")])
    records = numpy.empty(count, dtype=dtype)
    records["b"] = rng.integers(0, 256, count)
    records["h"] = rng.integers(-2000, 2000, count)
    records["i"] = numpy.arange(count) + 1_700_000_000
    records["f"] = rng.normal(20.0, 5.0, count)
    records["d"] = rng.normal(1013.25, 10.0, count)
    records.tofile(path)
    return count


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--command", required=True, help="the zorveka-dump to measure")
    parser.add_argument("--mib", type=int, default=200, help="size of the file (MiB)")
    parser.add_argument("--runs", type=int, default=1, help="rounds of the commands (median)")
    parser.add_argument("--json", help="write the figures here")
    parser.add_argument("--svg", help="draw the comparison here (matplotlib)")
    args = parser.parse_args()
    seed = 1215
    dump = os.path.abspath(args.command)
    with tempfile.TemporaryDirectory(prefix="dump-bench-") as folder:
        path = os.path.join(folder, "records.bin")
        small = os.path.join(folder, "small.bin")
        count = write_records(path, args.mib, seed)
        write_records(small, max(1, args.mib // 10), seed)
        native = [dump, path, "--layout", LAYOUT]
        commands = {
            "numpy.fromfile + pandas to_csv": [sys.executable, "-c", PANDAS_CSV, path],
            "zorveka-dump --csv": [*native, "--csv"],
            "python -m zorveka dump --csv": [sys.executable, "-m", "zorveka", "dump", path,
                                             "--layout", LAYOUT, "--csv"],
            "zorveka-dump (table)": native,
            "zorveka-dump --npy /dev/null": [*native, "--npy", "-"],
            "zorveka-dump --skip to the last 10": [*native, "--skip", str(count - 10),
                                                   "--count", "10"],
            "zorveka-dump --count 10": [*native, "--count", "10"],
            f"zorveka-dump --csv, {max(1, args.mib // 10)} MiB": [dump, small, "--layout", LAYOUT,
                                                                 "--csv"],
        }
        runs = {name: [] for name in commands}
        for _ in range(args.runs):  # rounds of every command, so that load drifts alike
            for name, command in commands.items():
                runs[name].append(timed(command))
    figures = {name: {"wall": statistics.median(r[0] for r in got),
                      "processor": statistics.median(r[1] for r in got),
                      "peak_kib": max(r[2] for r in got)} for name, got in runs.items()}
    csv = figures["zorveka-dump --csv"]
    print(f"{args.mib} MiB of '{LAYOUT}' records ({count} records, seed {seed}), output to "
          f"/dev/null; {processor()}; Python {platform.python_version()}; median of "
          f"{args.runs} run(s); load average {os.getloadavg()[0]:.1f}")
    print(f"  {'':40} {'wall':>8} {'processor':>10} {'peak RSS':>10}   this / native CSV")
    for name, figure in figures.items():
        print(f"  {name:40} {figure['wall']:7.2f}s {figure['processor']:9.2f}s "
              f"{figure['peak_kib'] / 1024:7.1f} MiB   {figure['wall'] / csv['wall']:.2f}, "
              f"{figure['processor'] / csv['processor']:.2f}")
    pandas = figures["numpy.fromfile + pandas to_csv"]
    print(f"native CSV {pandas['processor'] / csv['processor']:.1f} times faster than numpy + "
          f"pandas (processor time); python -m zorveka dump / native "
          f"{figures['python -m zorveka dump --csv']['processor'] / csv['processor']:.2f}; "
          f"table / CSV {figures['zorveka-dump (table)']['processor'] / csv['processor']:.2f}")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"mib": args.mib, "records": count, "figures": figures}, f, indent=1)
    if args.svg:
        draw(figures, args.mib, args.svg)


def draw(figures, mib, output):
    """A bar per way of getting CSV (or a table) out of the file: processor seconds."""
    import matplotlib
    matplotlib.use("svg")
    import matplotlib.pyplot as plt
    shown = ["numpy.fromfile + pandas to_csv", "python -m zorveka dump --csv",
             "zorveka-dump (table)", "zorveka-dump --csv", "zorveka-dump --npy /dev/null"]
    seconds = [figures[name]["processor"] for name in shown]
    figure, axes = plt.subplots(figsize=(8, 3.2))
    bars = axes.barh(shown[::-1], seconds[::-1],
                     color=["#38761d", "#1f5fa8", "#1f5fa8", "#6fa8dc", "#b45f06"][::-1])
    axes.bar_label(bars, labels=[f"{s:.1f} s" for s in seconds[::-1]], padding=3)
    axes.set_xlabel("processor seconds (user + system), output to /dev/null")
    axes.set_title(f"{mib} MiB of 'b h i f d' records as text, one run")
    axes.set_xlim(0, max(seconds) * 1.2)
    figure.tight_layout()
    figure.savefig(output, metadata={"Date": None})


if __name__ == "__main__":
    main()
