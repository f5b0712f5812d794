#!/usr/bin/env python3
"""Checks the names of packages the README gives, which the README test
cannot use (its `sh dist` blocks install them system-wide): every dist/ file
it names, as a name or a shell pattern, must be one that scripts/package.sh
made.

usage: readme_dist_names.py README DIST
"""
import argparse
import fnmatch
import re
import sys
from pathlib import Path


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("readme")
    parser.add_argument("dist")
    args = parser.parse_args()
    made = sorted(p.name for p in Path(args.dist).iterdir())
    text = Path(args.readme).read_text(encoding="utf-8")
    named = sorted(set(re.findall(r"(?<![\w/])(?:\./)?dist/([\w.*-]+)", text)))
    if not named:
        print("FAILED: the README names no file of dist/", file=sys.stderr)
        return 1
    failures = 0
    for name in named:
        found = fnmatch.filter(made, name)
        if found:
            print(f"dist/{name}: {', '.join(found)}")
        else:
            print(f"FAILED: dist/{name} is none of {made}", file=sys.stderr)
            failures += 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
