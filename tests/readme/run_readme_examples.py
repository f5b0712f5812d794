#!/usr/bin/env python3
"""Runs every code example of the README, so that none can go stale.

Fenced blocks carry their language and optional words after it:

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
  cmake            a file for the sh blocks; needs file=PATH.
  text             the exact standard output of the example just before it.

file=PATH (relative to HOME) also writes the block there before the sh blocks
run. Any other language is an error, so an example cannot slip in unrun. The
table of functions must list exactly the exported names.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

RUNNABLE = {"c", "cpp", "python", "sh"}
NOT_RUN_HERE = {"ci", "dist"}
KNOWN = RUNNABLE | {"cmake", "text"}


class Block:
    def __init__(self, line, info, body):
        words = info.split()
        self.line = line
        self.language = words[0] if words else ""
        self.flags = {w for w in words[1:] if "=" not in w}
        self.attributes = dict(w.split("=", 1) for w in words[1:] if "=" in w)
        self.body = body
        self.expected = None  # the text block that follows, if any

    def __str__(self):
        return f"README line {self.line} ({self.language})"


def parse(readme):
    blocks, lines = [], readme.read_text(encoding="utf-8").splitlines()
    i = 0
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
            raise SystemExit(f"README line {start}: unterminated code block")
        blocks.append(Block(start, match.group(1).strip(), "\n".join(body) + "\n"))
        i += 1
    for previous, block in zip([None] + blocks, blocks):
        if block.language not in KNOWN:
            raise SystemExit(f"{block}: unknown language; use one of {sorted(KNOWN)}")
        if block.language == "text":
            if previous is None or previous.language not in RUNNABLE or previous.flags & NOT_RUN_HERE:
                raise SystemExit(f"{block}: a text block must follow the example that prints it")
            previous.expected = block.body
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

    def check(self, block, result):
        if result.returncode != 0:
            self.failures.append(f"{block}: exit status {result.returncode}\n"
                                 f"{result.stdout}{result.stderr}")
        elif block.expected is not None and result.stdout != block.expected:
            self.failures.append(f"{block}: printed\n{result.stdout}expected\n{block.expected}")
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
            return self.check(block, self.run(block, [self.args.python, "example.py"], folder, env))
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
        self.check(block, self.run(block, [str(folder / "example")], folder, env))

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
            if block.language == "sh":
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


def check_function_table(readme, export_list, failures):
    listed = set(re.findall(r"^\| `(\w+)` \|", readme.read_text(encoding="utf-8"), re.M))
    exported = set(Path(export_list).read_text().split())
    if listed != exported:
        failures.append(f"README function table lists {sorted(listed ^ exported)} wrongly")


def main():
    parser = argparse.ArgumentParser()
    for option in ("readme", "source", "build", "library-dir", "cc", "cxx", "python",
                   "ci-script", "export-list"):
        parser.add_argument(f"--{option}", required=True)
    args = parser.parse_args()
    readme = Path(args.readme)
    blocks = parse(readme)
    with tempfile.TemporaryDirectory(prefix="readme-") as work:
        runner = Runner(args, Path(work))
        for number, block in enumerate(blocks):
            if block.language in {"c", "cpp", "python"}:
                runner.program(block, Path(work) / f"example-{number}")
            elif block.language == "sh" and "ci" in block.flags:
                check_ci(block, args.ci_script, runner.failures)
        runner.shell([b for b in blocks if not b.flags & NOT_RUN_HERE])
        check_function_table(readme, args.export_list, runner.failures)
    for failure in runner.failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    ran = sum(1 for b in blocks if b.language in RUNNABLE)
    print(f"{ran} examples, {len(runner.failures)} failures")
    return 1 if runner.failures else 0


if __name__ == "__main__":
    sys.exit(main())
