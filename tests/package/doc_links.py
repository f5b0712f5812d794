"""Checks that the docs inside a package hold together: every relative link
of its Markdown pages, and every path its pages and README.txt name, must
resolve inside the package.

A path is named by a Markdown link ([text](path), [text](path#anchor): the
anchor must be a heading of that page), or, in the prose of a page (outside
code blocks) and in README.txt, by a word such as docs/hosts.md,
bin/ZORVEKA.dll or examples/hosts/java/ whose first folder is one of the
package's top folders or of the source tree's (scripts/, tests/, build/
...), which a reader of the package would look for beside it.

usage: doc_links.py PACKAGE_ROOT SOURCE_TREE
"""
import os
import re
import sys

# A path-like word: folders and a file name, with at least one slash; the
# characters of the names this project uses, and a glob's *.
PATH = re.compile(r"(?<![\w./:@<$-])((?:[A-Za-z0-9_.*-]+/)+[A-Za-z0-9_.*-]*)")
LINK = re.compile(r"\[[^\]]*\]\(([^)\s]+)\)")


def slug(heading):
    """The anchor a Markdown renderer gives a heading."""
    text = re.sub(r"[`*_]", "", heading.strip().lower())
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    text = open(path, encoding="utf-8").read()
    text = re.sub(r"^```.*?^```", "", text, flags=re.S | re.M)
    return {slug(m.group(1)) for m in re.finditer(r"^#{1,6} (.*)$", text, re.M)}


def prose(text):
    """The page without its fenced code blocks, line numbers kept."""
    return re.sub(r"^```.*?^```", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S | re.M)


def main():
    root, source = (os.path.abspath(arg) for arg in sys.argv[1:3])
    tops = {entry for entry in os.listdir(root)} | {
        entry for entry in os.listdir(source) if os.path.isdir(os.path.join(source, entry))
        and not entry.startswith(".")} | {"build", "dist"}
    failures = []
    checked = 0

    def resolve(page, target, base):
        nonlocal checked
        checked += 1
        path, _, anchor = target.partition("#")
        full = os.path.normpath(os.path.join(base, path)) if path else page
        if not (full == root or full.startswith(root + os.sep)):
            return f"{target} leads out of the package"
        if "*" in path:
            import glob
            if not glob.glob(full):
                return f"{target} matches nothing"
        elif not os.path.exists(full):
            return f"{target} is not in the package"
        if anchor and full.endswith(".md") and anchor not in anchors(full):
            return f"{target}: {os.path.relpath(full, root)} has no heading #{anchor}"
        return None

    for folder, _, files in os.walk(root):
        for name in sorted(files):
            if not (name.endswith(".md") or name == "README.txt"):
                continue
            page = os.path.join(folder, name)
            shown = os.path.relpath(page, root)
            text = open(page, encoding="utf-8", errors="replace").read().replace("\r", "")
            if name.endswith(".md"):
                text = prose(text)
                for number, line in enumerate(text.splitlines(), 1):
                    for target in LINK.findall(line):
                        if re.match(r"[a-z]+:", target):
                            continue
                        problem = resolve(page, target, folder)
                        if problem:
                            failures.append(f"{shown}:{number}: {problem}")
                text = LINK.sub("", text)
            for number, line in enumerate(text.splitlines(), 1):
                for word in PATH.findall(line):
                    word = word.rstrip(".")
                    if word.split("/")[0] not in tops:
                        continue
                    # Paths are named from the package's top, as from the source tree's.
                    problem = resolve(page, word, root)
                    if problem:
                        failures.append(f"{shown}:{number}: names {problem}")
    for failure in failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    if failures:
        return 1
    print(f"{checked} links and paths of the docs resolve inside {os.path.basename(root)}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
