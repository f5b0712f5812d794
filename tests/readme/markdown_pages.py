"""The Markdown pages of the source tree, and what the docs tests read from
them: their fenced code blocks' spans, their links and their headings'
anchors."""
import re
from pathlib import Path

SKIPPED_FOLDERS = {".git", "build", "dist", "node_modules"}
FENCE = re.compile(r"^ *```")


def pages(source):
    """Every Markdown page of the source tree, the README first."""
    root = Path(source)
    found = [p for p in sorted(root.rglob("*.md"))
             if not SKIPPED_FOLDERS & set(p.relative_to(root).parts[:-1])]
    readme = root / "README.md"
    return [readme] + [p for p in found if p != readme]


def prose_lines(text):
    """(line number, line) for every line outside fenced code blocks."""
    inside = False
    for number, line in enumerate(text.splitlines(), 1):
        if FENCE.match(line):
            inside = not inside
        elif not inside:
            yield number, line


def slug(heading):
    """The anchor GitHub gives a heading: lower case, punctuation dropped
    (but hyphens and underscores), spaces made hyphens."""
    text = re.sub(r"`([^`]*)`", r"\1", heading.strip().lower())
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(text):
    """Every anchor of a page's headings; repeats get -1, -2... as on GitHub."""
    seen, result = {}, set()
    for _, line in prose_lines(text):
        match = re.match(r"^#{1,6} +(.*?) *#*$", line)
        if not match:
            continue
        base = slug(match.group(1))
        count = seen.get(base, 0)
        seen[base] = count + 1
        result.add(base if count == 0 else f"{base}-{count}")
    return result


LINK = re.compile(r"(?<!!)\[[^\]]*\]\(([^)\s]+)\)|!\[[^\]]*\]\(([^)\s]+)\)")


def links(text):
    """(line number, target) of every inline link and image outside code."""
    for number, line in prose_lines(text):
        without_code = re.sub(r"`[^`]*`", "", line)
        for match in LINK.finditer(without_code):
            yield number, match.group(1) or match.group(2)
