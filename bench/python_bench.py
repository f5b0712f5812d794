#!/usr/bin/env python3
"""Cost per int32 value of the ways a Python program reads and writes a
file through ZORVEKA, against Python's own struct on a file object, in one
run: the File methods through the compiled core and through the ctypes
layer, the raw functions, and the bulk calls. Loops are written as a user
would write them; each figure is the median of several rounds over a file
of 200 000 values in the page cache (TMPDIR; scripts/bench.sh points it at
/dev/shm when there is one).

usage: PYTHONPATH=<build>/python python3 bench/python_bench.py [--values N] [--runs R]
                                                          [--c-bench PROGRAM]
The ctypes layer's figures come from a second process of this script with
ZORVEKA_PYTHON_LAYER=ctypes in every round, since a process uses one layer.
The C library's own figures (ReadInt32 + GetIntVal, WriteInt32 per value)
come from the benchmark program (zorveka_bench, built with
-DZORVEKA_BUILD_BENCHMARKS=ON; by default <library's folder>/bench/), run
unpinned like this script, in the same run. Then two waits: how long a
thread waits for slot_lock behind a raw reader taking it in a loop, and how
long an interpreter takes to exit with a daemon thread blocked in a read of
a quiet FIFO.
"""
import argparse
import array
import json
import os
import statistics
import struct
import subprocess
import sys
import tempfile
import textwrap
import threading
import time
import timeit

import zorveka
from zorveka._ctypes_library import CtypesLibrary


def time_once(loops, n):
    """One run of every loop, in ns per value: name -> ns."""
    return {name: timeit.Timer(loop).timeit(number=1) / n * 1e9 for name, loop in loops.items()}


def layer_loops(path, out_path, n):
    """The loops whose cost depends on the layer in use: name -> loop."""
    numbers = array.array("i", range(n))
    listed = list(range(n))

    def file_read_int32():
        with zorveka.open_read(path) as f:
            for _ in range(n):
                f.read_int32()

    def file_write_int32():
        with zorveka.open_write(out_path) as f:
            for i in range(n):
                f.write_int32(i)

    def read_many():
        with zorveka.open_read(path) as f:
            f.read_many(zorveka.INT32, n)

    def write_many_array():
        with zorveka.open_write(out_path) as f:
            f.write_many(zorveka.INT32, numbers)

    def write_many_list():
        with zorveka.open_write(out_path) as f:
            f.write_many(zorveka.INT32, listed)

    return {
        "File.read_int32": file_read_int32,
        "File.write_int32": file_write_int32,
        "File.read_many(INT32, n)": read_many,
        "File.write_many(INT32, array)": write_many_array,
        "File.write_many(INT32, list)": write_many_list,
    }


def raw_loops(lib, path, out_path, n):
    """Raw calls of the fifteen functions on lib: name -> loop."""

    def raw_read():
        handle = lib.OpenRead(path)
        read, get = lib.ReadInt32, lib.GetIntVal
        for _ in range(n):
            read(handle)
            get()
        lib.Close(handle)

    def raw_write():
        handle = lib.OpenWrite(out_path)
        write = lib.WriteInt32
        for i in range(n):
            write(handle, i)
        lib.Close(handle)

    return {"ReadInt32 + GetIntVal": raw_read, "WriteInt32": raw_write}


def struct_loops(path, out_path, n):
    def struct_read():
        with open(path, "rb") as f:
            for _ in range(n):
                struct.unpack("<i", f.read(4))[0]

    def struct_write():
        with open(out_path, "wb") as f:
            for i in range(n):
                f.write(struct.pack("<i", i))

    return {"struct.unpack('<i', f.read(4))[0]": struct_read,
            "f.write(struct.pack('<i', v))": struct_write}


def c_figures(program):
    """The C library's ns per value of ReadInt32 + GetIntVal and of
    WriteInt32 from the benchmark program, or None without it."""
    if not program or not os.path.exists(program):
        return None
    with tempfile.TemporaryDirectory(prefix="zorveka-cbench-") as folder:
        out = os.path.join(folder, "c.json")
        subprocess.run([program, "--benchmark_filter=^single/zorveka/(ReadInt32|WriteInt32)/",
                        "--benchmark_min_time=0.2", "--benchmark_repetitions=3", "--pin_cpu=-1",
                        f"--benchmark_out={out}", "--benchmark_out_format=json"],
                       capture_output=True, check=False)
        if not os.path.exists(out):
            return None
        with open(out) as f:
            runs = json.load(f)["benchmarks"]
    figures = {}
    for name in ("ReadInt32", "WriteInt32"):
        times = [b["real_time"] for b in runs
                 if b.get("run_type") == "iteration" and f"/{name}/" in b["name"]]
        if times:
            figures[name] = statistics.median(times)
    return figures if len(figures) == 2 else None


def slot_lock_waits(library, path, turns=200):
    """Seconds a thread waits for slot_lock while a raw reader (ctypes calls
    under the lock, as docs/c.md asks) takes it again and again."""
    raw = CtypesLibrary(library.path)
    handle = raw.OpenRead(path)
    stop = threading.Event()

    def raw_reader():
        while not stop.is_set():
            with zorveka.slot_lock:
                if raw.ReadInt32(handle) != zorveka.OK:
                    raw.Close(raw.OpenRead(path))  # the file ran out: keep the lock busy
                raw.GetIntVal()

    thread = threading.Thread(target=raw_reader)
    thread.start()
    waits = []
    try:
        for _ in range(turns):
            started = time.perf_counter()
            with zorveka.slot_lock:
                waits.append(time.perf_counter() - started)
            time.sleep(0.0005)
    finally:
        stop.set()
        thread.join()
        raw.Close(handle)
    return waits


EXIT_SCRIPT = textwrap.dedent("""
    import os, sys, threading, time, zorveka
    peer = os.open(sys.argv[1], os.O_RDWR)  # a writer that never writes
    ready = threading.Event()

    def reader():
        f = zorveka.open_read(sys.argv[1])
        ready.set()
        f.read_int32()

    threading.Thread(target=reader, daemon=True).start()
    ready.wait()
    time.sleep(0.1)
    print(time.monotonic(), flush=True)
    """)


def exit_time(folder):
    """Seconds from an interpreter's last statement to its end, with a
    daemon thread blocked in a read of a quiet FIFO; None without FIFOs."""
    if not hasattr(os, "mkfifo"):
        return None
    fifo = os.path.join(folder, "quiet.fifo")
    os.mkfifo(fifo)
    try:
        child = subprocess.run([sys.executable, "-c", EXIT_SCRIPT, fifo], capture_output=True,
                               text=True, timeout=60, check=True)
        return time.monotonic() - float(child.stdout)
    finally:
        os.remove(fifo)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--values", type=int, default=200_000)
    parser.add_argument("--runs", type=int, default=7, help="rounds; the median is kept")
    parser.add_argument("--c-bench", help="the benchmark program (default: <library's folder>/bench/zorveka_bench)")
    parser.add_argument("--layer-only", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    n, runs = args.values, args.runs

    with tempfile.TemporaryDirectory(prefix="zorveka-pybench-") as folder:
        path, out_path = os.path.join(folder, "in.bin"), os.path.join(folder, "out.bin")
        with open(path, "wb") as f:
            f.write(array.array("i", range(n)).tobytes())
        if args.layer_only:  # a fresh process: one run to warm up, one timed
            time_once(layer_loops(path, out_path, n), n)
            print(json.dumps(time_once(layer_loops(path, out_path, n), n)))
            return 0
        if zorveka.LAYER != "compiled":
            print("the compiled core is not built for this Python: "
                  "build with CMake and python3-dev", file=sys.stderr)
            return 1
        library = zorveka.load()
        groups = {
            "layer": layer_loops(path, out_path, n),
            "through_ctypes": raw_loops(CtypesLibrary(library.path), path, out_path, n),
            "through_core": raw_loops(library, path, out_path, n),
            "by_hand": struct_loops(path, out_path, n),
        }
        # Rounds of one run of everything, the ctypes layer in a process of
        # its own right after, so that a change in the machine's load
        # touches every way alike; the medians over the rounds are kept.
        rounds = []
        env = dict(os.environ, ZORVEKA_PYTHON_LAYER="ctypes")
        for _ in range(runs):
            one = {group: time_once(loops, n) for group, loops in groups.items()}
            child = subprocess.run([sys.executable, __file__, "--layer-only", f"--values={n}"],
                                   env=env, check=True, capture_output=True, text=True)
            one["fallback"] = json.loads(child.stdout)
            rounds.append(one)
        c_bench = args.c_bench or os.path.join(os.path.dirname(library.path), "bench", "zorveka_bench")
        c = c_figures(c_bench)
        waits = slot_lock_waits(library, path)
        exits = [exit_time(folder) for _ in range(3)] if hasattr(os, "mkfifo") else []
    medians = {group: {name: statistics.median(r[group][name] for r in rounds)
                       for name in rounds[0][group]} for group in rounds[0]}
    layer, fallback = medians["layer"], medians["fallback"]
    through_ctypes, through_core, by_hand = (medians["through_ctypes"], medians["through_core"],
                                             medians["by_hand"])

    struct_read, struct_write = by_hand.values()
    rows = [(name, ns, "read" if "read" in name or "unpack" in name else "write")
            for name, ns in by_hand.items()]
    rows += [(f"{name}, compiled core", ns, "read" if "read" in name else "write")
             for name, ns in layer.items()]
    rows += [(f"{name}, ctypes layer", ns, "read" if "read" in name else "write")
             for name, ns in fallback.items()]
    rows += [(f"raw {name} through ctypes", ns, "read" if "Read" in name else "write")
             for name, ns in through_ctypes.items()]
    rows += [(f"raw {name} through the compiled core", ns, "read" if "Read" in name else "write")
             for name, ns in through_core.items()]

    print(f"Python {sys.version.split()[0]}, {library.path}, {n} int32 values, "
          f"median of {runs} rounds")
    print(f"{'way':<58} {'ns/value':>9} {'x struct':>9}")
    for name, ns, direction in rows:
        base = struct_read if direction == "read" else struct_write
        print(f"{name:<58} {ns:9.1f} {ns / base:9.3f}")
    print()
    print("targets: compiled File.read_int32 / struct read "
          f"{layer['File.read_int32'] / struct_read:.2f} (at most 0.5); "
          f"File.write_int32 / struct write {layer['File.write_int32'] / struct_write:.2f} (at most 0.5)")
    print(f"         read_many is {struct_read / layer['File.read_many(INT32, n)']:.0f} x "
          f"faster than struct, write_many {struct_write / layer['File.write_many(INT32, array)']:.0f} x "
          "(at least 20 x); against the C figures above: at most 3 x "
          "ReadInt32 + GetIntVal and WriteInt32")
    if c is None:
        print(f"no C figures: {c_bench} is not there (build with -DZORVEKA_BUILD_BENCHMARKS=ON)")
    else:
        read_many, write_many = layer["File.read_many(INT32, n)"], layer["File.write_many(INT32, array)"]
        print(f"C library, unpinned: ReadInt32 + GetIntVal {c['ReadInt32']:.2f} ns, WriteInt32 "
              f"{c['WriteInt32']:.2f} ns per value; read_many / C {read_many / c['ReadInt32']:.2f}, "
              f"write_many(array) / C {write_many / c['WriteInt32']:.2f} (at most 1.2)")
    waits.sort()
    print(f"slot_lock behind a raw reader: median wait {waits[len(waits) // 2] * 1e3:.3f} ms, "
          f"longest {waits[-1] * 1e3:.3f} ms of {len(waits)} (at most 10 ms)")
    if exits:
        print(f"exit with a daemon thread blocked in a FIFO read: "
              f"{', '.join(f'{e:.3f}' for e in exits)} s (at most 1 s)")
    return 0


if __name__ == "__main__":
    sys.exit(main())
