#!/usr/bin/env python3
"""Checks what a reader of the docs can follow or count on, besides their
examples (run_readme_examples.py runs those):

  links    every relative link and #anchor of every Markdown page resolves;
  paths    every source path a page names in backticks exists in the tree;
  hosts    the hosts of examples/hosts/ are the hosts docs/hosts.md lists,
           and every other list of them (the README's index, the layout,
           the Windows zip's README.txt) names each one;
  figures  numbers the docs quote: the count of functions against the export
           list, the buffer size against the source, the C host's file size
           against its committed image; with --zip, the size of each zip's
           stripped DLL against docs/windows.md (about N KB: within 10%).

usage: check_docs.py --source DIR [--zip ZIP...]
"""
import argparse
import re
import sys
import zipfile
from pathlib import Path

from markdown_pages import anchors, links, pages, prose_lines

NUMBER_WORDS = {"one": 1, "two": 2, "three": 3, "four": 4, "five": 5, "six": 6, "seven": 7,
                "eight": 8, "nine": 9, "ten": 10, "eleven": 11, "twelve": 12, "thirteen": 13,
                "fourteen": 14, "fifteen": 15, "sixteen": 16}


class Checker:
    def __init__(self, source):
        self.source = Path(source).resolve()
        self.failures = []
        self.pages = {page: page.read_text(encoding="utf-8") for page in pages(self.source)}

    def name(self, page):
        return str(page.relative_to(self.source))

    def fail(self, message):
        self.failures.append(message)

    def check_links(self):
        for page, text in self.pages.items():
            for line, target in links(text):
                if re.match(r"^[a-z][a-z0-9+.-]*:", target):
                    continue  # a web address: not checked offline
                path, _, anchor = target.partition("#")
                resolved = (page.parent / path).resolve() if path else page
                where = f"{self.name(page)} line {line}: {target}"
                if not resolved.exists():
                    self.fail(f"{where}: no such file")
                elif anchor and resolved.suffix == ".md":
                    text_there = self.pages.get(resolved) or resolved.read_text(encoding="utf-8")
                    if anchor not in anchors(text_there):
                        self.fail(f"{where}: no heading with that anchor")
                elif anchor:
                    self.fail(f"{where}: an anchor into a file that is not Markdown")

    def check_paths(self):
        folders = {p.name for p in self.source.iterdir()
                   if p.is_dir() and p.name not in {"build", "dist", ".git"}}
        for page, text in self.pages.items():
            for line, prose in prose_lines(text):
                for path in re.findall(r"`([\w.-]+/[\w./-]*)`", prose):
                    top = path.split("/")[0]
                    if top in folders and not (self.source / path).exists():
                        self.fail(f"{self.name(page)} line {line}: `{path}` is not in the tree")

    def hosts_table(self):
        """Language of each examples/hosts/ folder, from docs/hosts.md's
        first table that has an Example column."""
        text = self.pages[self.source / "docs" / "hosts.md"]
        languages = {}
        for line in text.splitlines():
            match = re.match(r"^\| ([^|]+?) \|.*\| `examples/hosts/(\w+)/` \|$", line)
            if match:
                languages.setdefault(match.group(2), match.group(1))
        return languages

    def check_hosts(self):
        folders = {p.name for p in (self.source / "examples" / "hosts").iterdir() if p.is_dir()}
        listed = self.hosts_table()
        for folder in sorted(folders - listed.keys()):
            self.fail(f"docs/hosts.md: examples/hosts/{folder}/ is not in its table of hosts")
        for folder in sorted(listed.keys() - folders):
            self.fail(f"docs/hosts.md: lists examples/hosts/{folder}/, which does not exist")
        # Other lists of the hosts, each on one line or table row.
        lists = [
            (self.source / "README.md", r"\[docs/hosts.md\]\(docs/hosts.md\)"),
            (self.source / "docs" / "building.md", r"^\| `examples/` \|"),
            (self.source / "packaging" / "windows" / "README.txt", r"docs/hosts.md +declarations"),
        ]
        for path, marker in lists:
            text = path.read_text(encoding="utf-8")
            lines = text.splitlines()
            found = [i for i, line in enumerate(lines) if re.search(marker, line)]
            if not found:
                self.fail(f"{self.name(path)}: no list of hosts (a line matching {marker!r})")
                continue
            # The list may go on over indented continuation lines.
            i = found[0]
            entry = lines[i]
            while i + 1 < len(lines) and lines[i + 1].startswith("    ") and lines[i + 1].strip():
                i += 1
                entry += " " + lines[i]
            for folder, language in sorted(listed.items()):
                if language not in entry and folder not in entry:
                    self.fail(f"{self.name(path)} line {found[0] + 1}: the list of hosts misses "
                              f"{language} (examples/hosts/{folder}/)")

    def check_figures(self, export_list):
        functions = len(Path(export_list).read_text().split())
        buffer_size = int(re.search(r"kBufferSize = (\d+);",
                                    (self.source / "src" / "stream.h").read_text()).group(1))
        hex_image = (self.source / "examples" / "roundtrip_records.hex").read_text()
        record_bytes = len(re.findall(r"\b[0-9a-f]{2}\b", "\n".join(
            l for l in hex_image.splitlines() if not l.startswith("#"))))
        texts = dict(self.pages)
        texts[self.source / "include" / "zorveka.h"] = (self.source / "include" / "zorveka.h").read_text()
        for page, text in texts.items():
            where = self.name(page)
            for word in re.findall(r"\b(\w+)(?: flat C)? functions\b", text, re.I):
                count = NUMBER_WORDS.get(word.lower())
                if count is not None and count != functions:
                    self.fail(f"{where}: says {word} functions; the library exports {functions}")
            for size in re.findall(r"\b(\d+)-byte buffer", text):
                if int(size) != buffer_size:
                    self.fail(f"{where}: a {size}-byte buffer; the source's is {buffer_size}")
        hosts = self.pages[self.source / "docs" / "hosts.md"]
        for size in re.findall(r"write the same (\d+) bytes", hosts):
            if int(size) != record_bytes:
                self.fail(f"docs/hosts.md: the hosts write {size} bytes; the C host's file has "
                          f"{record_bytes}")

    def check_dll_sizes(self, zips):
        windows = self.pages[self.source / "docs" / "windows.md"]
        quoted = dict((arch, int(kb)) for kb, arch in
                      re.findall(r"(\d+) KB for (i686|x86_64)", windows))
        if not quoted:
            self.fail("docs/windows.md quotes no DLL size (about N KB for i686 ...)")
        for path in zips:
            arch = "i686" if "i686" in Path(path).name else "x86_64"
            with zipfile.ZipFile(path) as archive:
                size = archive.getinfo("bin/ZORVEKA.dll").file_size
            if arch not in quoted:
                self.fail(f"docs/windows.md quotes no size for the {arch} DLL")
            elif abs(size / 1000 - quoted[arch]) > 0.1 * quoted[arch]:
                self.fail(f"{Path(path).name}: bin/ZORVEKA.dll has {size} bytes; "
                          f"docs/windows.md says about {quoted[arch]} KB")
            else:
                print(f"{Path(path).name}: bin/ZORVEKA.dll, {size} bytes: about {quoted[arch]} KB")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--source", required=True)
    parser.add_argument("--export-list")
    parser.add_argument("--zip", action="append", default=[],
                        help="a Windows zip whose DLL's size docs/windows.md quotes; "
                             "with it, only that is checked")
    args = parser.parse_args()
    checker = Checker(args.source)
    if args.zip:
        checker.check_dll_sizes(args.zip)
    else:
        checker.check_links()
        checker.check_paths()
        checker.check_hosts()
        checker.check_figures(args.export_list or checker.source / "exports" / "exported_names.txt")
    for failure in checker.failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    print(f"{len(checker.pages)} pages, {len(checker.failures)} failures")
    return 1 if checker.failures else 0


if __name__ == "__main__":
    sys.exit(main())
