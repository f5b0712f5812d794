#!/usr/bin/env python3
"""How often zorveka-dump --guess SIZE ranks the true layout first, on files
of realistic records generated with a fixed seed: sensor readings, counters,
time stamps, flags and coordinates, in records of 2 to 8 fields of every
value type. Prints the figure; fails when the true layout is first in fewer
than 9 files of 10, or outside the top three in more than 3 of 100.

usage: guess_corpus_test.py ZORVEKA_DUMP [FILES]
"""
import math
import os
import random
import struct
import subprocess
import sys
import tempfile

SEED = 20261215
RECORDS = 2000


def walk(rng, start, step, low=None, high=None):
    """A random walk: what a slowly changing measurement does."""
    value = start
    while True:
        value += rng.gauss(0, step)
        if low is not None:
            value = min(max(value, low), high)
        yield value


def column(rng, letter):
    """Values of one field of the letter's type, of a kind picked at random."""
    if letter == "b":
        kind = rng.choice(["flags", "counter", "percent"])
        if kind == "flags":
            state = 0
            while True:
                if rng.random() < 0.05:
                    state = rng.randrange(4)
                yield state
        elif kind == "counter":
            n = rng.randrange(256)
            while True:
                n = (n + 1) % 256
                yield n
        else:
            for v in walk(rng, rng.uniform(10, 90), 2, 0, 100):
                yield round(v)
    elif letter == "h":
        kind = rng.choice(["adc", "tenths", "counter"])
        if kind == "adc":
            for v in walk(rng, rng.uniform(-1500, 1500), 40, -2048, 2047):
                yield round(v)
        elif kind == "tenths":
            for v in walk(rng, rng.uniform(150, 300), 3):
                yield round(v + rng.gauss(0, 2))
        else:
            n = rng.randrange(-32768, 32768)
            while True:
                n = (n + 32769) % 65536 - 32768
                yield n
    elif letter == "i":
        kind = rng.choice(["counter", "time", "millivolts"])
        if kind == "counter":
            n = rng.randrange(10**6)
            while True:
                n += 1
                yield n
        elif kind == "time":
            t = 1_700_000_000 + rng.randrange(10**7)
            while True:
                t += rng.randrange(1, 61)
                yield t
        else:
            for v in walk(rng, rng.uniform(1000, 40000), 150, 0, 50000):
                yield round(v)
    elif letter == "f":
        scale = rng.choice([0.05, 1.0, 22.0, 1013.25, 101325.0, 9.81])
        for v in walk(rng, scale, scale / 100):
            yield v + rng.gauss(0, scale / 1000)
    else:
        kind = rng.choice(["coordinate", "precise", "tenths"])
        if kind == "coordinate":
            for v in walk(rng, rng.uniform(-80, 80), 1e-4):
                yield v
        elif kind == "precise":
            scale = rng.choice([1.0, 300.0, 2.5e4])
            for v in walk(rng, scale, scale / 50):
                yield v
        else:
            for v in walk(rng, rng.uniform(0, 100), 0.5):
                yield round(v, 1)


FORMATS = {"b": "B", "h": "h", "i": "i", "f": "f", "d": "d"}


def generated(rng, path):
    """Writes a file of random layout and realistic values; returns its letters."""
    letters = "".join(rng.choice("bhifd") for _ in range(rng.randint(2, 8)))
    columns = [column(rng, letter) for letter in letters]
    record = struct.Struct("<" + "".join(FORMATS[c] for c in letters))
    with open(path, "wb") as f:
        for _ in range(RECORDS):
            f.write(record.pack(*(next(c) for c in columns)))
    return letters


def ranked(command, path, size):
    result = subprocess.run([command, path, "--guess", str(size)], capture_output=True,
                            text=True, check=True)
    return ["".join(line.split()[3:]) for line in result.stdout.splitlines()[1:]]


def main():
    command = sys.argv[1]
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 100
    rng = random.Random(SEED)
    first = top3 = 0
    misses = []
    with tempfile.TemporaryDirectory() as folder:
        for n in range(files):
            path = os.path.join(folder, f"records-{n}.bin")
            letters = generated(rng, path)
            size = struct.calcsize("<" + "".join(FORMATS[c] for c in letters))
            ranks = ranked(command, path, size)
            first += ranks[:1] == [letters]
            top3 += letters in ranks[:3]
            if ranks[:1] != [letters]:
                misses.append(f"{' '.join(letters)}: ranked {' | '.join(' '.join(r) for r in ranks[:3])}")
    print(f"the true layout first in {first} of {files} files, in the top three in {top3} "
          f"(seed {SEED}, {RECORDS} records each)")
    for line in misses:
        print("  " + line)
    ok = first * 10 >= files * 9 and files - top3 <= math.ceil(files * 3 / 100)
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
