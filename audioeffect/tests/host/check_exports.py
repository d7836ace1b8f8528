#!/usr/bin/env python3
"""Checks that a shared library exports exactly the functions its headers
mark SVK_EXPORT: none missing, nothing else defined."""
import pathlib
import re
import subprocess
import sys


def marked(root):
    names = set()
    for header in pathlib.Path(root).rglob("*.h"):
        text = "\n".join(l for l in header.read_text().splitlines() if not l.lstrip().startswith("#"))
        names.update(re.findall(r"SVK_EXPORT\s+[\w\s\*]*?\b(\w+)\s*\(", text))
    return names


def exported(nm, library):
    out = subprocess.run([nm, "-D", "--defined-only", library], check=True, capture_output=True, text=True).stdout
    return {line.split()[-1].split("@")[0] for line in out.splitlines() if line.strip()}


def main():
    nm, library, root = sys.argv[1:4]
    want = marked(root)
    have = exported(nm, library)
    if not want:
        print("no SVK_EXPORT functions found under", root)
        return 1
    missing = sorted(want - have)
    extra = sorted(have - want)
    for name in missing:
        print("missing:", name)
    for name in extra:
        print("exported but not marked:", name)
    return 1 if missing or extra else 0


if __name__ == "__main__":
    sys.exit(main())
