"""python -m zorveka dump FILE --layout "b h i f d" [--csv] [--count N] [--skip N]
                          [--npy OUT] [--no-check] [--guess [SIZE]]

Tools around the library. dump runs the native command zorveka-dump (see
zorveka.dump), with the same arguments and output: the records go to
standard output and the closing summary to standard error, so that the
output of --csv is nothing but CSV. Exit status: 0, 1 when the file's size
is not a whole number of records, 2 for an error; a reader that stops early
(| head) ends it as it ends the command: by SIGPIPE.
"""
import os
import signal
import sys

from . import _native

PROGRAM = "python -m zorveka"
TOOLS = {"dump": "print the records of a headerless file, or guess its layout"}


def _usage():
    return (f"usage: {PROGRAM} TOOL ...\n\nTools around the ZORVEKA library:\n" +
            "".join(f"  {name:8} {text}\n" for name, text in TOOLS.items()) +
            f"\n{PROGRAM} TOOL --help tells more.\n")


def main(argv=None):
    """Runs the command line argv (sys.argv[1:] by default); returns the exit
    status, negative for the signal that ended the command."""
    argv = sys.argv[1:] if argv is None else list(argv)
    if not argv or argv[0] in ("-h", "--help"):
        (sys.stdout if argv else sys.stderr).write(_usage())
        return 0 if argv else 2
    tool, arguments = argv[0], argv[1:]
    if tool not in TOOLS:
        sys.stderr.write(_usage() + f"{PROGRAM}: error: no tool {tool!r} (choose from dump)\n")
        return 2
    try:
        status, lines, _ = _native.run(arguments, out=sys.stdout, program=f"{PROGRAM} {tool}",
                                       err=sys.stderr)
    except FileNotFoundError as error:
        sys.stderr.write(f"{PROGRAM} {tool}: error: {error}\n")
        return 2
    sys.stderr.write(lines)
    sys.stderr.flush()
    return status


def _end_as(status):
    """Ends this process as the command ended: by the same signal (SIGPIPE
    when the reader went away, as for any command) or with its status."""
    if status < 0:
        signal.signal(-status, signal.SIG_DFL)
        os.kill(os.getpid(), -status)
    sys.exit(status)


if __name__ == "__main__":
    _end_as(main())
