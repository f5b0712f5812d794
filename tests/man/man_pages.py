"""Checks the manual pages of man/ as man shows them.

Every exported function has a page: a full page, or a one-line .so page that
sends man to the full page of its group, which names it. Every full page
renders with groff -ww -man without a single warning, and so does every .so
page through the man3/ layout that man resolves it in. With --example, the
program of zorveka(3)'s EXAMPLES section is compiled against this build and
must print, and write, what the page says it does.

usage: man_pages.py MAN_DIR EXPORT_LIST WORK_DIR
           [--example CC INCLUDE_DIR LIBRARY_DIR]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys

failures = []


def fail(message):
    failures.append(message)
    print(f"FAILED: {message}", file=sys.stderr)


def names_of(text):
    """The names the NAME section gives, before the \\- that ends them."""
    match = re.search(r"^\.SH NAME\n(.*?)\\-", text, re.S | re.M)
    return {name.strip() for name in match.group(1).replace("\n", " ").split(",")} if match else set()


def render(page, cwd):
    """groff's warnings for the page (rendered from cwd), or None."""
    result = subprocess.run(["groff", "-ww", "-man", "-Tutf8", "-z", page], cwd=cwd,
                            capture_output=True, text=True)
    output = (result.stdout + result.stderr).strip()
    return output if output or result.returncode != 0 else None


def unescape(line):
    """A line of an .EX block as the reader sees it."""
    return line.replace("\\e", "\\").replace("\\-", "-").replace("\\&", "")


def check_pages(man_dir, export_list, work):
    pages = sorted(name for name in os.listdir(man_dir) if name.endswith(".3"))
    text = {page: open(os.path.join(man_dir, page), encoding="utf-8").read() for page in pages}
    exported = [line.strip() for line in open(export_list) if line.strip()]
    for name in ["zorveka"] + exported:
        if f"{name}.3" not in text:
            fail(f"no manual page {name}.3")
    # man resolves ".so man3/X.3" from the root of the manual: render in one.
    root = os.path.join(work, "manroot")
    shutil.rmtree(root, ignore_errors=True)
    os.makedirs(root)
    os.symlink(os.path.abspath(man_dir), os.path.join(root, "man3"))
    for page in pages:
        so = re.fullmatch(r"\.so man3/([A-Za-z0-9]+)\.3\n", text[page])
        if so:
            target = f"{so.group(1)}.3"
            if target not in text or text[target].startswith(".so"):
                fail(f"{page} points to {target}, which is no full page")
                continue
            if page[:-2] not in names_of(text[target]):
                fail(f"{target} does not name {page[:-2]} in its NAME section")
        elif text[page].startswith(".so"):
            fail(f"{page}: a .so page must hold one line: .so man3/<page>.3")
            continue
        else:
            title = text[page].splitlines()[0]
            if not title.startswith(f".TH {page[:-2].upper()} 3 "):
                fail(f"{page}: its title line is '{title}'")
            for name in names_of(text[page]):
                if f"{name}.3" not in text:
                    fail(f"{page} names {name}, which has no page")
        warnings = render(os.path.join("man3", page), root)
        if warnings is not None:
            fail(f"groff -ww on {page}:\n{warnings}")
    if not failures:
        print(f"{len(pages)} pages: every exported name has one, and each renders without a warning")


def check_example(man_dir, work, cc, include_dir, library_dir):
    text = open(os.path.join(man_dir, "zorveka.3"), encoding="utf-8").read()
    section = text[text.index(".SH EXAMPLES"):]
    code = section[section.index(".EX\n") + 4:section.index(".EE\n")]
    program = "".join(unescape(line) + "\n" for line in code.splitlines())
    claim = re.search(r"It prints (.*?), and (\S+) holds the \d+ bytes\n([0-9a-f ]+)\.", section)
    if not claim:
        fail("zorveka.3's example says nothing of what it prints and writes")
        return
    printed, file_name, hex_bytes = unescape(claim.group(1)), claim.group(2), claim.group(3)
    directory = os.path.join(work, "example")
    shutil.rmtree(directory, ignore_errors=True)
    os.makedirs(directory)
    with open(os.path.join(directory, "example.c"), "w") as source:
        source.write(program)
    subprocess.run([cc, "-std=c99", "-Wall", "-Wextra", "-pedantic-errors", "-Werror", "-I", include_dir,
                    "example.c", "-o", "example", "-L", library_dir, "-lZORVEKA",
                    f"-Wl,-rpath,{library_dir}"], cwd=directory, check=True)
    output = subprocess.run(["./example"], cwd=directory, check=True, capture_output=True,
                            text=True).stdout
    if output != printed + "\n":
        fail(f"zorveka.3's example printed {output!r}, the page says {printed!r}")
    written = open(os.path.join(directory, file_name), "rb").read()
    if written != bytes.fromhex(hex_bytes):
        fail(f"zorveka.3's example wrote {written.hex(' ')}, the page says {hex_bytes}")
    print(f"zorveka.3's example prints {output.strip()} and writes {written.hex(' ')}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("man_dir")
    parser.add_argument("export_list")
    parser.add_argument("work")
    parser.add_argument("--example", nargs=3, metavar=("CC", "INCLUDE_DIR", "LIBRARY_DIR"))
    args = parser.parse_args()
    os.makedirs(args.work, exist_ok=True)
    check_pages(args.man_dir, args.export_list, args.work)
    if args.example:
        cc, include_dir, library_dir = args.example
        check_example(args.man_dir, args.work, cc, os.path.abspath(include_dir), os.path.abspath(library_dir))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
