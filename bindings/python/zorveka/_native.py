"""Running zorveka-dump, the native command that dump() and python -m
zorveka dump use, so that Python prints what the command prints, byte for
byte, in either layer.

The command is found beside this package (a wheel carries it there), in
the build tree (<build>/python/zorveka: two folders up), in the install
tree (<prefix>/bin), then on PATH. It reads through the library that this
package loads: that library's folder goes first in the loader's path.
"""
import os
import shutil
import subprocess
import sys
import threading

from ._library import _search_dirs, load

COMMAND = "zorveka-dump.exe" if sys.platform == "win32" else "zorveka-dump"
_CHUNK = 1 << 16


def command_path():
    """The path of zorveka-dump; raises FileNotFoundError when there is none."""
    for folder in _search_dirs():
        candidate = folder / COMMAND
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return str(candidate)
    found = shutil.which(COMMAND)
    if found is None:
        raise FileNotFoundError(
            f"cannot find {COMMAND} beside the zorveka package, in its build or install tree, "
            "or on PATH (the wheel carries it; Debian's zorveka-tools installs it)")
    return found


def _environment():
    """This process's environment, with the folder of the library this
    package loads first where the loader looks (Windows looks beside the
    program first, where a wheel and an install put both)."""
    folder = os.path.dirname(os.fspath(load().path))
    env = dict(os.environ)
    if folder and sys.platform != "win32":
        name = "DYLD_LIBRARY_PATH" if sys.platform == "darwin" else "LD_LIBRARY_PATH"
        env[name] = folder + (os.pathsep + env[name] if env.get(name) else "")
    return env


def _fileno(stream):
    """The file descriptor under a stream, or None (an io.StringIO has none)."""
    try:
        return stream.fileno()
    except (AttributeError, OSError, ValueError):
        return None


class _ErrorReader(threading.Thread):
    """Reads the command's standard error: progress pieces (each starting
    with a carriage return, no newline) go on to progress as they come; the
    lines (warnings, the summary, an error) are kept."""

    def __init__(self, pipe, progress):
        super().__init__(daemon=True)
        self.pipe, self.progress, self.lines, self._held = pipe, progress, "", ""

    def run(self):
        while chunk := self.pipe.read1(_CHUNK) if hasattr(self.pipe, "read1") else self.pipe.read(_CHUNK):
            self._take(chunk.decode("utf-8", "replace"))
        self._take("", end=True)

    def _take(self, text, end=False):
        text = self._held + text
        self._held = ""
        while text:
            if text[0] != "\r":
                line, newline, rest = text.partition("\n")
                if not newline and not end:
                    self._held = text
                    return
                self.lines += line + newline
                text = rest
                continue
            # A progress piece runs to the next carriage return or newline.
            stop = min((i for i in (text.find("\r", 1), text.find("\n")) if i >= 0), default=-1)
            if stop < 0 and not end:
                self._held = text
                return
            piece, text = (text, "") if stop < 0 else (text[:stop], text[stop:])
            if text.startswith("\n"):
                # A line after the carriage return that ends a cleared progress line.
                if self.progress is not None:
                    self.progress.write("\r")
                    self.progress.flush()
                self.lines += piece[1:] + "\n"
                text = text[1:]
            elif self.progress is not None:
                self.progress.write(piece)
                self.progress.flush()


def run(arguments, *, out, program=None, progress=None, capture=False, err=None):
    """Runs the command with arguments, its standard output into the text
    stream out (straight into its file descriptor when it has one, unless
    capture), its standard error into err's file descriptor when given one
    (the command then decides on a progress line as on a terminal), else
    read here: its progress pieces go into progress. Returns the status
    (negative: the signal that ended it), the lines it wrote on standard
    error that were read here, and with capture, the bytes of its standard
    output."""
    out.flush()
    fd = None if capture else _fileno(out)
    err_fd = None if err is None else _fileno(err)
    if err_fd is not None:
        err.flush()
    argv = [program or COMMAND, *arguments]
    with subprocess.Popen(argv, executable=command_path(), env=_environment(),
                          stdin=subprocess.DEVNULL,
                          stdout=fd if fd is not None else subprocess.PIPE,
                          stderr=err_fd if err_fd is not None else subprocess.PIPE) as process:
        errors = _ErrorReader(process.stderr, progress if err is None else err)
        if process.stderr is not None:
            errors.start()
        captured = []
        try:
            if fd is None:
                while chunk := process.stdout.read(_CHUNK):
                    if capture:
                        captured.append(chunk)
                    else:
                        out.write(chunk.decode("ascii"))
            status = process.wait()
        except BaseException:  # Ctrl-C, or out failed: the command ends with us
            process.kill()
            process.wait()
            raise
        finally:
            if process.stderr is not None:
                errors.join()
    return status, errors.lines, b"".join(captured)
