#!/usr/bin/env python3
"""Runs one recipe of docs/without-zorveka.md as the page shows it.

The recipe is the fenced block whose info string carries recipe=NAME. It runs
in a fresh folder that holds the C host's file, records.bin (and for the
array recipe ids.bin, the records' int32 ids), and must print the values of
the records in order (other text and numbers, such as R's row names, may come
between them) and write a copy of its input with the same bytes.

Every fenced block of the page must be a recipe, or be in a language that
cannot run here (julia), so that no example slips in unrun.

usage: run_recipe.py --page PAGE --name NAME --c-host C_HOST --library LIB --work DIR
                     [--missing TOOLS] -- command... (the recipe's file name appended)
"""
import argparse
import math
import re
import shutil
import struct
import subprocess
import sys
from pathlib import Path

# Languages of blocks that cannot run here; the page says why for each.
NOT_RUNNABLE = {"julia"}
# The file each language's recipe is saved as (Java's launcher wants the class's name).
FILE_NAMES = {"python": "recipe.py", "r": "recipe.R", "matlab": "recipe.m", "java": "Records.java",
              "csharp": "Records.cs"}
NUMBER = re.compile(r"[-+]?(?:\d+\.\d*|\.\d+|\d+)(?:[eE][-+]?\d+)?")


def blocks(page):
    """(line, info, body) of every fenced block of the page."""
    found, lines, i = [], page.read_text(encoding="utf-8").splitlines(), 0
    while i < len(lines):
        match = re.match(r"^```(.*)$", lines[i])
        if not match:
            i += 1
            continue
        start, body = i + 1, []
        i += 1
        while i < len(lines) and lines[i] != "```":
            body.append(lines[i])
            i += 1
        if i == len(lines):
            sys.exit(f"{page}:{start}: unterminated code block")
        found.append((start, match.group(1).split(), "\n".join(body) + "\n"))
        i += 1
    return found


def recipe(page, name):
    """The body and language of the block recipe=NAME; fails on a block that no test runs."""
    chosen = None
    for line, info, body in blocks(page):
        attributes = dict(word.split("=", 1) for word in info[1:] if "=" in word)
        language = info[0] if info else ""
        if attributes.get("recipe") == name:
            chosen = (language, body)
        elif "recipe" not in attributes and language not in NOT_RUNNABLE:
            sys.exit(f"{page}:{line}: a {language or 'plain'} block that no test runs (give it recipe=NAME)")
    if chosen is None:
        sys.exit(f"{page}: no block with recipe={name}")
    return chosen


def single(value):
    """value rounded to single precision, as C's float arithmetic rounds it."""
    return struct.unpack("<f", struct.pack("<f", value))[0]


def c_host_values():
    """The fifteen values the C host writes, in file order (roundtrip_host.c)."""
    values = []
    for i in range(3):
        values += [0xA0 + i, -1000 * (i + 1), 100000 * (i + 1) + i, single(1.5 * (i + 1)),
                   single(single(0.1) * (i + 1))]
    return values


def printed_in_order(output, expected):
    """Whether the numbers of expected appear in output in that order, each
    to 7 significant digits (a single printed in any form, or its double)."""
    numbers = iter(float(n) for n in NUMBER.findall(output))
    return all(any(math.isclose(n, value, rel_tol=1e-7, abs_tol=0) for n in numbers) for value in expected)


def main():
    parser = argparse.ArgumentParser()
    for option in ("page", "name", "c-host", "library", "work"):
        parser.add_argument(f"--{option}", required=True)
    parser.add_argument("--missing", default="")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    if args.missing:
        sys.exit(f"the {args.name} recipe needs {args.missing}, not found when the build was "
                 "configured; scripts/deps.sh test installs them (then configure again)")
    language, body = recipe(Path(args.page), args.name)

    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    made = subprocess.run([args.c_host, args.library, "records.bin"], cwd=work, capture_output=True, text=True)
    if made.returncode != 0:
        sys.exit(f"the C host failed:\n{made.stdout}{made.stderr}")
    records = (work / "records.bin").read_bytes()
    expected = c_host_values()
    source, copy = "records.bin", "copy.bin"
    if args.name == "array":
        # A file of one type: the records' int32 ids.
        (work / "ids.bin").write_bytes(b"".join(records[19 * i + 3:19 * i + 7] for i in range(3)))
        expected, source, copy = expected[2::5], "ids.bin", "ids-copy.bin"

    file_name = FILE_NAMES[language]
    (work / file_name).write_text(body, encoding="utf-8")
    ran = subprocess.run(args.command + [file_name], cwd=work, capture_output=True, text=True)
    if ran.returncode != 0:
        sys.exit(f"the {args.name} recipe failed ({ran.returncode}):\n{ran.stdout}{ran.stderr}")
    if not printed_in_order(ran.stdout, expected):
        sys.exit(f"the {args.name} recipe printed\n{ran.stdout}\nnot the values {expected} in order")
    written = work / copy
    if not written.exists():
        sys.exit(f"the {args.name} recipe wrote no {copy}")
    if written.read_bytes() != (work / source).read_bytes():
        sys.exit(f"{copy} holds\n  {written.read_bytes().hex(' ')}\nnot the bytes of {source}\n  "
                 f"{(work / source).read_bytes().hex(' ')}")
    print(ran.stdout, end="")
    print(f"{args.name}: read the C host's values and wrote the same {written.stat().st_size} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
