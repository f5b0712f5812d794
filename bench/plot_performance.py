"""Draws docs/performance.svg from a run of the benchmarks: ns per value of
each operation, ZORVEKA in a single-threaded and a threaded host beside the
C library's stream and the floor, and the Win64 DLL under wine64 when its
figures are there.

usage: plot_performance.py RESULTS_JSON WINDOWS_FIGURES OUTPUT_SVG
(RESULTS_JSON from Google Benchmark's --benchmark_out_format=json;
WINDOWS_FIGURES the timing program's "<name> <ns>" lines, or a missing file.)
"""
import json
import os
import statistics
import sys

import matplotlib

matplotlib.use("svg")
import matplotlib.pyplot as plt  # noqa: E402  (the backend is chosen first)

OPERATIONS = [
    ("ReadByte", "ReadByte\n+GetIntVal"),
    ("ReadInt16", "ReadInt16\n+GetIntVal"),
    ("ReadInt32", "ReadInt32\n+GetIntVal"),
    ("ReadFloat", "ReadFloat\n+GetFloatVal"),
    ("ReadDoubleAsFloat", "ReadDoubleAsFloat\n+GetFloatVal"),
    ("WriteByte", "WriteByte"),
    ("WriteInt16", "WriteInt16"),
    ("WriteInt32", "WriteInt32"),
    ("WriteFloat", "WriteFloat"),
    ("WriteFloatAsDouble", "WriteFloatAsDouble"),
]

# (series label, key prefix, colour); a key is "<prefix>/<operation>".
SERIES = [
    ("ZORVEKA, single-threaded host", "single/zorveka", "#1f5fa8"),
    ("ZORVEKA, threaded host", "threaded/zorveka", "#6fa8dc"),
    ("glibc FILE, single-threaded", "single/glibc", "#b45f06"),
    ("glibc FILE, threaded", "threaded/glibc", "#f6b26b"),
    ("floor, single-threaded", "single/floor", "#38761d"),
    ("floor, threaded", "threaded/floor", "#93c47d"),
    ("Win64 DLL (wine64), single-threaded", "win64/single", "#674ea7"),
    ("Win64 DLL (wine64), threaded", "win64/threaded", "#b4a7d6"),
]


def medians(results_path):
    """ns per value by "<host>/<contender>/<operation>": the median aggregate,
    or the median of the runs when there was no aggregate."""
    with open(results_path) as f:
        runs = json.load(f)["benchmarks"]
    figures, samples = {}, {}
    for run in runs:
        if run.get("error_occurred") or run.get("threads", 1) != 1 or run.get("time_unit") != "ns":
            continue
        name = "/".join(run["run_name"].split("/")[:3])  # drops "/real_time" and the like
        if run.get("run_type") == "aggregate":
            if run.get("aggregate_name") == "median":
                figures[name] = run["real_time"]
        else:
            samples.setdefault(name, []).append(run["real_time"])
    for name, values in samples.items():
        figures.setdefault(name, statistics.median(values))
    return figures


def windows_figures(path):
    figures = {}
    if path and os.path.isfile(path):
        with open(path) as f:
            for line in f:
                fields = line.split()
                if len(fields) == 2 and not line.startswith("#"):
                    figures[fields[0]] = float(fields[1])
    return figures


def main():
    results_path, windows_path, output = sys.argv[1:4]
    figures = medians(results_path)
    figures.update(windows_figures(windows_path))
    series = [s for s in SERIES if any(f"{s[1]}/{op}" in figures for op, _ in OPERATIONS)]

    plt.rcParams["svg.hashsalt"] = "zorveka"  # the same figures give the same file
    fig, ax = plt.subplots(figsize=(13, 5.5))
    width = 0.8 / max(len(series), 1)
    for i, (label, prefix, colour) in enumerate(series):
        xs, ys = [], []
        for x, (op, _) in enumerate(OPERATIONS):
            ns = figures.get(f"{prefix}/{op}")
            if ns is not None:
                xs.append(x - 0.4 + width * (i + 0.5))
                ys.append(ns)
        ax.bar(xs, ys, width, label=label, color=colour)
    ax.set_xticks(range(len(OPERATIONS)), [label for _, label in OPERATIONS], fontsize=8)
    ax.set_ylabel("ns per value (median, wall clock)")
    ax.set_title("Per-value cost of each transfer (lower is better)")
    ax.grid(axis="y", alpha=0.3)
    ax.set_axisbelow(True)
    ax.legend(fontsize=8, ncol=2)
    fig.tight_layout()
    fig.savefig(output, format="svg", metadata={"Date": None})
    print(f"wrote {output}")


if __name__ == "__main__":
    main()
