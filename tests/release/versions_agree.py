"""Checks that every place that names the release agrees with the header.

The version has one source, the ZORVEKA_VERSION_* macros of
include/zorveka.h. Its release must be the newest entry of CHANGELOG.md
(below Unreleased), of the Debian changelog (same version, same date), and
the version and date in the title line of every manual page.

usage: versions_agree.py SOURCE_TREE
"""
import email.utils
import os
import re
import sys


def main():
    source = sys.argv[1]
    failures = []
    header = open(os.path.join(source, "include/zorveka.h")).read()
    version = ".".join(
        re.search(rf"^#define ZORVEKA_VERSION_{part} +(\d+)$", header, re.M).group(1)
        for part in ("MAJOR", "MINOR", "PATCH"))

    changelog = open(os.path.join(source, "CHANGELOG.md")).read()
    releases = re.findall(r"^## \[?(\d+\.\d+\.\d+)\]? - (\d{4}-\d{2}-\d{2})$", changelog, re.M)
    if not releases:
        print("FAILED: CHANGELOG.md has no release entry (## X.Y.Z - YYYY-MM-DD)", file=sys.stderr)
        return 1
    released, date = releases[0]
    if released != version:
        failures.append(f"CHANGELOG.md's newest release is {released}, include/zorveka.h says {version}")
    first_entry = re.search(r"^## .*$", changelog, re.M).group(0)
    if first_entry not in ("## Unreleased", "## [Unreleased]") and not first_entry.startswith(f"## {released}") \
            and not first_entry.startswith(f"## [{released}]"):
        failures.append(f"CHANGELOG.md starts with '{first_entry}'")

    debian = open(os.path.join(source, "packaging/debian/changelog")).read()
    debian_version = re.match(r"zorveka \(([^)]+)\) ", debian).group(1)
    trailer = re.search(r"^ -- .+?>  (.+)$", debian, re.M).group(1)
    debian_date = email.utils.parsedate_to_datetime(trailer).date().isoformat()
    if debian_version != version:
        failures.append(f"packaging/debian/changelog's newest entry is {debian_version}, not {version}")
    if debian_date != date:
        failures.append(f"packaging/debian/changelog's newest entry is dated {debian_date}, CHANGELOG.md {date}")

    man = os.path.join(source, "man")
    for page in sorted(os.listdir(man)):
        text = open(os.path.join(man, page)).read()
        if not text.startswith(".TH "):
            continue
        title = text.splitlines()[0]
        if f' {date} "ZORVEKA {version}" ' not in title:
            failures.append(f"man/{page}: '{title}' does not give {date} and ZORVEKA {version}")

    for failure in failures:
        print(f"FAILED: {failure}", file=sys.stderr)
    if failures:
        return 1
    print(f"{version} of {date}: the header, CHANGELOG.md, the Debian changelog and the manual pages agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())
