#!/usr/bin/env python3
"""Runs every code example of the README and of every other Markdown page of
the source tree, so that none can go stale.

Every page goes through the same rules. Fenced blocks carry their language
and optional words after it:

  c, cpp, python   a whole program: compiled against the built library (or run
                   with the built binding) in a fresh folder, and run.
  sh               commands run in order by bash in a sandbox: a shadow of the
                   source tree (symbolic links, its own build/ folder), with
                   HOME a fresh folder, so ~/.local is private to the test.
  sh ci            commands the CI runs itself: checked to be in the entry point
                   or in a script of scripts/ that it runs.
  sh dist          commands a user runs with the packages of scripts/package.sh
                   (installing them system-wide): not run here; the package
                   tests check that each dist/ file they name is made.
  sh manual        commands a user runs by hand after a long step of their own
                   (the demo's build, the benchmarks, the Windows build): not
                   run here; every source file or folder they name through
                   $src/ must exist.
  c fragment       a few lines of a program shown for their form: not run.
  cmake            a file for the sh blocks; needs file=PATH.
  text             right after a block that runs here: its exact standard
                   output; anywhere else: text shown as it is (never right
                   after a block that is not run, where it would look checked).
  pascal, vba, matlab, julia, xml
                   code for hosts this machine cannot run here, and a Windows
                   manifest: shown only.
  LANG recipe=NAME a recipe of docs/without-zorveka.md, in any language: run
                   by its own test, recipe_NAME (tests/recipes), not here.

file=PATH (relative to HOME) also writes the block there before the sh blocks
of any page run, so one page can build the file another shows. Any other
language is an error, so an example cannot slip in unrun. A table of
functions, wherever a page has one, must list exactly the exported names; the
README must have one.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

from markdown_pages import pages

RUNNABLE = {"c", "cpp", "python", "sh"}
NOT_RUN_HERE = {"ci", "dist", "manual", "fragment"}
SHOWN_ONLY = {"pascal", "vba", "matlab", "julia", "xml"}
KNOWN = RUNNABLE | SHOWN_ONLY | {"cmake", "text"}


class Block:
    def __init__(self, page, line, info, body, after_blank):
        self.page = page
        words = info.split()
        self.line = line
        self.language = words[0] if words else ""
        self.flags = {w for w in words[1:] if "=" not in w}
        self.attributes = dict(w.split("=", 1) for w in words[1:] if "=" in w)
        self.body = body
        self.after_blank = after_blank  # only blank lines since the block before
        self.expected = None  # the text block that follows, if any

    def runs_here(self):
        return (self.language in RUNNABLE and not self.flags & NOT_RUN_HERE
                and "recipe" not in self.attributes)

    def __str__(self):
        return f"{self.page} line {self.line} ({' '.join([self.language, *sorted(self.flags)])})"


def parse(page, name):
    blocks, lines = [], page.read_text(encoding="utf-8").splitlines()
    i, last_end = 0, None
    while i < len(lines):
        match = re.match(r"^ *```(.*)$", lines[i])
        if not match:
            i += 1
            continue
        after_blank = last_end is not None and not any(l.strip() for l in lines[last_end:i])
        start, body = i + 1, []
        i += 1
        while i < len(lines) and lines[i].strip() != "```":
            body.append(lines[i])
            i += 1
        if i == len(lines):
            raise SystemExit(f"{name} line {start}: unterminated code block")
        if match.group(1).startswith(" ") or lines[start - 1].startswith(" "):
            raise SystemExit(f"{name} line {start}: an indented code block is not run; unindent it")
        blocks.append(Block(name, start, match.group(1).strip(), "\n".join(body) + "\n",
                            after_blank))
        i += 1
        last_end = i
    for previous, block in zip([None] + blocks, blocks):
        if block.language not in KNOWN and "recipe" not in block.attributes:
            raise SystemExit(f"{block}: unknown language; use one of {sorted(KNOWN)}")
        if block.language == "text" and block.after_blank and previous is not None:
            if not previous.runs_here():
                raise SystemExit(f"{block}: output of an example that is not run here")
            previous.expected = block.body
        if "fragment" in block.flags and block.language != "c":
            raise SystemExit(f"{block}: only c blocks can be fragments")
        if block.language == "cmake" and "file" not in block.attributes:
            raise SystemExit(f"{block}: a cmake block needs file=PATH")
    return blocks


class Runner:
    def __init__(self, args, work):
        self.args = args
        self.work = work
        self.failures = []
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("LD_", "PYTHON", "PKG_CONFIG"))}

    def check(self, block, result, quiet_stderr=False):
        if result.returncode != 0:
            self.failures.append(f"{block}: exit status {result.returncode}\n"
                                 f"{result.stdout}{result.stderr}")
        elif block.expected is not None and result.stdout != block.expected:
            self.failures.append(f"{block}: printed\n{result.stdout}expected\n{block.expected}")
        elif quiet_stderr and block.expected is not None and result.stderr:
            # The text block is all a reader expects to see, warnings included.
            self.failures.append(f"{block}: also printed on standard error\n{result.stderr}")
        else:
            print(f"ok: {block}")

    def run(self, block, command, cwd, env):
        return subprocess.run(command, cwd=cwd, env=env, capture_output=True, text=True,
                              input=block.body if command[0] == "bash" else None)

    def program(self, block, folder):
        folder.mkdir()
        env = dict(self.env, LD_LIBRARY_PATH=self.args.library_dir,
                   PYTHONPATH=str(Path(self.args.build) / "python"))
        if block.language == "python":
            (folder / "example.py").write_text(block.body)
            return self.check(block, self.run(block, [self.args.python, "example.py"], folder, env),
                              quiet_stderr=True)
        source = folder / ("example.c" if block.language == "c" else "example.cpp")
        source.write_text(block.body)
        compiler, standard = ((self.args.cc, "-std=c99") if block.language == "c"
                              else (self.args.cxx, "-std=c++20"))
        build = self.run(block, [compiler, standard, "-Wall", "-Wextra", "-Werror",
                                 f"-I{self.args.source}/include", str(source), "-o", "example",
                                 f"-L{self.args.library_dir}", "-lZORVEKA",
                                 f"-Wl,-rpath,{self.args.library_dir}", "-ldl"], folder, env)
        if build.returncode != 0:
            return self.check(block, build)
        self.check(block, self.run(block, [str(folder / "example")], folder, env), quiet_stderr=True)

    def shell(self, blocks):
        home = self.work / "home"
        shadow = self.work / "zorveka"
        home.mkdir()
        shadow.mkdir()
        for entry in Path(self.args.source).iterdir():
            if entry.name not in {".git", "build", "dist"}:
                (shadow / entry.name).symlink_to(entry)
        for block in blocks:
            if "file" in block.attributes:
                path = home / block.attributes["file"]
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(block.body)
        env = dict(self.env, HOME=str(home))
        for block in blocks:
            if block.language == "sh" and block.runs_here():
                self.check(block, self.run(block, ["bash", "-e", "-o", "pipefail"], shadow, env))


def check_ci(block, ci_script, failures):
    ci = Path(ci_script).read_text()
    source = Path(ci_script).resolve().parent.parent
    for script in sorted(set(re.findall(r"scripts/[\w-]+\.sh", ci))):
        ci += (source / script).read_text()
    for command in block.body.split("\n"):
        command = command.split("#")[0].strip()
        if command and command not in ci:
            failures.append(f"{block}: {command!r} is not run by {ci_script}")


def check_manual(block, source, failures):
    """The files a by-hand command names in the source tree must be there."""
    named = re.findall(r"\$src/([\w./-]+)", block.body)
    named += re.findall(r"(?<![\w/$.])(scripts/[\w.-]+)", block.body)
    for path in named:
        if not path.startswith("build/") and not (Path(source) / path).exists():
            failures.append(f"{block}: names {path}, which is not in the source tree")


def function_table(text):
    """The names in the first column of each table headed "| Function |"."""
    names, in_table = set(), False
    for line in text.splitlines():
        if line.startswith("| Function |"):
            in_table = True
        elif not line.startswith("|"):
            in_table = False
        elif in_table:
            names.update(re.findall(r"^\| `(\w+)` \|", line))
    return names


def check_function_tables(page, name, export_list, failures, required):
    listed = function_table(page.read_text(encoding="utf-8"))
    exported = set(Path(export_list).read_text().split())
    if not listed and not required:
        return
    if listed != exported:
        failures.append(f"{name}: the function table lists {sorted(listed ^ exported)} wrongly")


def main():
    parser = argparse.ArgumentParser()
    for option in ("source", "build", "library-dir", "cc", "cxx", "python",
                   "ci-script", "export-list"):
        parser.add_argument(f"--{option}", required=True)
    parser.add_argument("--page", action="append",
                        help="a page to run (repeatable); by default every Markdown page")
    args = parser.parse_args()
    for option in ("source", "build", "library_dir"):
        setattr(args, option, os.path.abspath(getattr(args, option)))
    source = Path(args.source)
    chosen = [Path(p) for p in args.page] if args.page else pages(source)
    named = {page: str(page.resolve().relative_to(source.resolve())) for page in chosen}
    blocks = [block for page in chosen for block in parse(page, named[page])]
    with tempfile.TemporaryDirectory(prefix="readme-") as work:
        runner = Runner(args, Path(work))
        for number, block in enumerate(blocks):
            if block.language in {"c", "cpp", "python"} and block.runs_here():
                runner.program(block, Path(work) / f"example-{number}")
            elif block.language == "sh" and "ci" in block.flags:
                check_ci(block, args.ci_script, runner.failures)
            elif block.language == "sh" and "manual" in block.flags:
                check_manual(block, source, runner.failures)
        runner.shell(blocks)
        for page in chosen:
            check_function_tables(page, named[page], args.export_list, runner.failures,
                                  required=named[page] == "README.md")
    for failure in runner.failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    ran = sum(1 for b in blocks if b.runs_here())
    print(f"{len(chosen)} pages, {ran} examples run, {len(runner.failures)} failures")
    return 1 if runner.failures else 0


if __name__ == "__main__":
    sys.exit(main())
