#!/usr/bin/env python3
"""Checks the names of packages the README and the docs pages give, which
the docs test cannot use (their `sh dist` blocks install them
system-wide): every dist/ file a page names, as a name or a shell pattern,
must be one that scripts/package.sh made, and each page names one.

usage: readme_dist_names.py DIST PAGE...
"""
import argparse
import fnmatch
import re
import sys
from pathlib import Path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dist")
    parser.add_argument("pages", nargs="+")
    args = parser.parse_args()
    made = sorted(p.name for p in Path(args.dist).iterdir())
    failures = 0
    for page in args.pages:
        text = Path(page).read_text(encoding="utf-8")
        named = sorted(set(re.findall(r"(?<![\w/])(?:\./)?dist/([\w.*-]+)", text)))
        if not named:
            print(f"FAILED: {page} names no file of dist/", file=sys.stderr)
            failures += 1
        for name in named:
            found = fnmatch.filter(made, name)
            if found:
                print(f"{Path(page).name}: dist/{name}: {', '.join(found)}")
            else:
                print(f"FAILED: {page}: dist/{name} is none of {made}", file=sys.stderr)
                failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
