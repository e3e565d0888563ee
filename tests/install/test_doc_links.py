#!/usr/bin/env python3
"""Every relative link of the installed documents leads somewhere.

    test_doc_links.py DOC_DIR

For each Markdown file under DOC_DIR (the installed README and the documents beside it), each
link and picture that names no scheme (http:, mailto:) must name a file that is installed, and
a link to a heading (file.md#part, or #part in the same file) a heading of that file, by the
anchor a Markdown viewer makes of it. Exits 1 naming each link that leads nowhere.
"""

import os
import re
import sys

LINK = re.compile(r"!?\[[^\]]*\]\(([^)\s]+)\)")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")
HEADING = re.compile(r"^#{1,6}\s+(.*?)\s*#*\s*$")


def anchor_of(heading):
    """The anchor a viewer gives a heading: lower case, punctuation dropped, spaces to '-'."""
    text = heading.replace("`", "").lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def prose_lines(path):
    """The lines of the file outside its fenced code blocks, with their numbers."""
    fenced = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.lstrip().startswith("```"):
                fenced = not fenced
                continue
            if not fenced:
                yield number, line.rstrip("\n")


def anchors(path):
    found = set()
    for _, line in prose_lines(path):
        m = HEADING.match(line)
        if m:
            found.add(anchor_of(m.group(1)))
    return found


def broken_links(doc_dir):
    broken = []
    for root, _, names in os.walk(doc_dir):
        for name in sorted(names):
            if not name.endswith(".md"):
                continue
            source = os.path.join(root, name)
            for number, line in prose_lines(source):
                for target in LINK.findall(line):
                    if SCHEME.match(target):
                        continue
                    path, _, part = target.partition("#")
                    where = os.path.normpath(os.path.join(root, path)) if path else source
                    label = f"{os.path.relpath(source, doc_dir)}:{number}: {target}"
                    if not os.path.isfile(where):
                        broken.append(f"{label}: no such file installed")
                    elif part and where.endswith(".md") and part not in anchors(where):
                        broken.append(f"{label}: no heading '{part}' in {os.path.basename(where)}")
    return broken


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    doc_dir = sys.argv[1]
    if not os.path.isfile(os.path.join(doc_dir, "README.md")):
        sys.exit(f"no README.md in {doc_dir}")
    broken = broken_links(doc_dir)
    for line in broken:
        print(line, file=sys.stderr)
    sys.exit(1 if broken else 0)


if __name__ == "__main__":
    main()
