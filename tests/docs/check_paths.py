#!/usr/bin/env python3
"""Checks that every file and folder a Markdown document names exists.

Usage: check_paths.py ROOT DOCUMENT...

A name is a `code span` that holds a path: it contains a "/" (or is a
root-level file such as `README.md`), has no blanks, and is not an option,
an address or a build output. Paths are taken from ROOT. `*` and `<name>`
stand for any text and must match at least one path. Runtime files that do
not live in the tree (settings, logs, HEX folders) are written in quotes,
not as code, so they are not checked. Prints every missing name as
"missing: DOCUMENT:LINE: NAME" and exits 1 when there is one.
"""
import glob
import os
import re
import sys

CODE_SPAN = re.compile(r"`([^`\n]+)`")
# Names ending like these are files of the tree even without a "/".
FILE_ENDINGS = (".md", ".txt", ".cpp", ".hpp", ".h", ".c", ".py", ".cmake", ".json", ".sh")
ROOT_FILES = {".clang-format", ".editorconfig", ".gitignore"}


def candidate(span):
    """The path a code span names, or None when it names none."""
    text = span.strip()
    if not text or any(c.isspace() for c in text):
        return None
    if text.startswith(("-", "http:", "https:", "build/", "/", "$", "~")):
        return None
    if "::" in text or "(" in text or "=" in text or ":" in text:
        return None
    if "/" in text or text in ROOT_FILES or text.endswith(FILE_ENDINGS):
        return text
    return None


def exists(root, name):
    pattern = re.sub(r"<[^<>/]+>", "*", name)
    full = os.path.join(root, pattern.rstrip("/"))
    if "*" in pattern:
        return bool(glob.glob(full))
    if name.endswith("/"):
        return os.path.isdir(full)
    return os.path.exists(full)


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    root = argv[1]
    missing = 0
    checked = 0
    for document in argv[2:]:
        path = document if os.path.isabs(document) else os.path.join(root, document)
        with open(path, encoding="utf-8") as text:
            for number, line in enumerate(text, 1):
                for span in CODE_SPAN.findall(line):
                    name = candidate(span)
                    if name is None:
                        continue
                    checked += 1
                    if not exists(root, name):
                        print(f"missing: {document}:{number}: {name}")
                        missing += 1
    print(f"{checked} names checked, {missing} missing")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
