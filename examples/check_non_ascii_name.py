#!/usr/bin/env python3
"""A file name outside ASCII, written by a host of JNA and read by Python.

Linux takes a file name as bytes; Linux programs spell names in UTF-8. Under
the POSIX locale (LC_ALL=C), the Java host (--host java) writes the C host's
records to données_µ.bin:

- with -Djna.encoding=UTF-8, JNA passes the name's UTF-8 bytes: the file gets
  that name, and Python, through the zorveka package (os.fsencode, UTF-8),
  opens it by the same str and reads the records;
- without it, JNA encodes the name in the locale's ASCII and the library gets
  "donn?es_?.bin", which it creates; no données_µ.bin appears.

The Octave host (--host octave) sets jna.encoding itself: it must write
données_µ.bin under the POSIX locale, which Python then reads.

usage: check_non_ascii_name.py --host java|octave --work DIR --c-host C_HOST
       --library LIB --python-path DIR [--missing TOOLS] -- host command...
(the host's command up to its library argument, which is appended with the
name; the Java command's first word must be java)
"""
import argparse
import os
import shutil
import subprocess
import sys
from pathlib import Path

NAME = "données_µ.bin"
# The name as the Java host takes it on a command line that a POSIX locale
# decodes as ASCII.
ESCAPED = "donn\\u00e9es_\\u00b5.bin"
ASCII_NAME = b"donn?es_?.bin"


def run(command, cwd, env, what):
    result = subprocess.run(command, cwd=cwd, env=env, capture_output=True)
    if result.returncode != 0:
        sys.exit(f"{what} failed ({result.returncode}):\n{result.stdout.decode(errors='replace')}"
                 f"{result.stderr.decode(errors='replace')}")
    return result.stdout.decode(errors="replace")


def names(folder):
    return sorted(os.listdir(os.fsencode(folder)))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--host", choices=("java", "octave"), required=True)
    for option in ("work", "c-host", "library", "python-path"):
        parser.add_argument(f"--{option}", required=True)
    parser.add_argument("--missing", default="")
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()
    if args.missing:
        sys.exit(f"this test needs {args.missing}, not found when the build was configured; "
                 "scripts/deps.sh test installs them (then configure again)")
    work = Path(args.work)
    shutil.rmtree(work, ignore_errors=True)
    for folder in ("c", "utf-8", "posix"):
        (work / folder).mkdir(parents=True)
    run([args.c_host, args.library, "records.bin"], work / "c", None, "the C host")
    expected = (work / "c" / "records.bin").read_bytes()
    posix = {k: v for k, v in os.environ.items() if not k.startswith("LC_")}
    posix.update(LC_ALL="C", LANG="C")
    if args.host == "java":
        # With jna.encoding=UTF-8: the name's UTF-8 bytes reach the library.
        java, options = args.command[0], args.command[1:]
        command = [java, "-Djna.encoding=UTF-8", *options, args.library, ESCAPED]
    else:
        command = [*args.command, args.library, NAME]
    output = run(command, work / "utf-8", posix, f"the {args.host} host")
    if names(work / "utf-8") != [NAME.encode("utf-8")]:
        sys.exit(f"under LC_ALL=C the {args.host} host made {names(work / 'utf-8')}, "
                 f"not {NAME.encode('utf-8')}\n{output}")
    if (work / "utf-8" / NAME).read_bytes() != expected:
        sys.exit(f"{NAME} does not hold the C host's bytes")
    # Another host opens it by the same name: Python's str, encoded by os.fsencode.
    reader = ("import sys, zorveka\n"
              "with zorveka.open_read(sys.argv[1], zorveka.load(sys.argv[2])) as f:\n"
              "    for _ in range(3):\n"
              "        print(f.read_byte(), f.read_int16(), f.read_int32(), f.read_float(),\n"
              "              f.read_double_as_float())\n")
    env = dict(os.environ, PYTHONPATH=args.python_path, PYTHONIOENCODING="utf-8")
    read = run([sys.executable, "-c", reader, NAME, args.library], work / "utf-8", env,
               f"Python reading {NAME}")
    if not read.startswith("160 -1000 100000 1.5 0.1"):
        sys.exit(f"Python read other values from {NAME}:\n{read}")

    print(f"the {args.host} host under LC_ALL=C wrote {NAME}, which Python read:\n{read}", end="")
    if args.host == "java":
        # Without it: JNA encodes the name in the POSIX locale's ASCII.
        output = run([*args.command, args.library, ESCAPED], work / "posix", posix,
                     "the Java host without jna.encoding")
        if names(work / "posix") != [ASCII_NAME]:
            sys.exit(f"without jna.encoding the Java host made {names(work / 'posix')}, "
                     f"not {ASCII_NAME}\n{output}")
        print(f"without -Djna.encoding=UTF-8, the library got {ASCII_NAME.decode()}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
