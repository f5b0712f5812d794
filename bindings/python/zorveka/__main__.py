"""python -m zorveka dump FILE --layout "b h i f d" [--csv] [--count N] [--skip N]

Prints the records of a headerless file through the library (see
zorveka.dump). The records go to standard output and the closing summary to
standard error, so that the output of --csv is nothing but CSV. Exit status:
0, 1 when the file's size is not a whole number of records, 2 for an error.
"""
import argparse
import os
import sys

from ._dump import dump
from ._layout import Layout


def _count(text):
    """A record count for argparse: a whole number, 0 or more."""
    try:
        value = int(text)
    except ValueError:
        value = -1
    if value < 0:
        raise argparse.ArgumentTypeError(f"{text!r} is not a whole number of records")
    return value


def _parser():
    parser = argparse.ArgumentParser(prog="python -m zorveka",
                                     description="Tools around the ZORVEKA library.")
    tools = parser.add_subparsers(dest="tool", required=True, metavar="TOOL")
    dumper = tools.add_parser(
        "dump", help="print the records of a headerless file",
        description="Prints the records of a headerless file, read through the library with "
                    "its typed reads; a summary of whole records and bytes left over goes to "
                    "standard error. Exit status 1 when the file is not a whole number of records.")
    dumper.add_argument("file", help="the file to read")
    dumper.add_argument("--layout", required=True,
                        help='one letter per value of a record, repeated to the end of the file: '
                             'b byte, h int16, i int32, f float, d double read as a float '
                             '(e.g. "b h i f d")')
    dumper.add_argument("--csv", action="store_true", help="comma-separated lines, not a table")
    dumper.add_argument("--count", type=_count, metavar="N", help="print at most N records")
    dumper.add_argument("--skip", type=_count, default=0, metavar="N",
                        help="start after the first N records")
    return parser, dumper


def main(argv=None):
    """Runs the command line argv (sys.argv[1:] by default); returns the exit status."""
    parser, dumper = _parser()
    args = parser.parse_args(argv)
    try:
        layout = Layout(args.layout)
    except ValueError as error:
        return _fail(dumper, error)
    # A progress line only helps while the records go elsewhere than the terminal.
    progress = sys.stderr if sys.stderr.isatty() and not sys.stdout.isatty() else None
    try:
        summary = dump(args.file, layout, csv=args.csv, count=args.count, skip=args.skip,
                       progress=progress)
        sys.stdout.flush()
    except BrokenPipeError:
        # The reader went away (| head): stop quietly, and keep Python from
        # failing again on flushing standard output at exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        return 1
    except (OSError, EOFError) as error:
        return _fail(dumper, error)
    print(summary, file=sys.stderr)
    return 0 if summary.whole else 1


def _fail(parser, error):
    """Prints an error as one line, in argparse's form without the usage
    (the arguments were well formed), and returns argparse's status 2."""
    message = str(error)
    if isinstance(error, OSError) and error.strerror and error.filename is not None:
        message = f"{error.filename}: {error.strerror}"
    print(f"{parser.prog}: error: {message}", file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main())
