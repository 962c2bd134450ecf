#!/usr/bin/env python3
"""Fails when a dependency points up the layering.

  check_layers.py ROOT [--core-binary FILE --core-links NAME=DIR,...]

Reads every source and header of the layered folders under ROOT and reports
each include of a header of a folder that the including file's folder may not
use. With --core-binary it also reads the program's dynamic section (readelf -d)
and with --core-links its link closure (target=source folder, as CMake knows
it): the windowless core may link no Qt and nothing above itself.
"""

import argparse
import re
import subprocess
import sys
from pathlib import Path

# Lowest first. A folder may include headers of its own folder and of the
# folders of lower levels; folders on one level do not use one another.
LEVELS = [
    ["base"],
    ["platform", "jdoc"],
    ["core/log"],
    ["core/server"],
    ["core/services"],  # the services may use one another's headers
    ["core/api"],
    ["core/tessera-core"],
    ["bridges"],
    ["shell"],
]

# Folders beside the levels: the folders they may use, and single headers of
# those that they still may not include.
BESIDE = {
    "updater": (["base", "platform", "jdoc"], ["jdoc/error.h"]),  # jdoc for its documents, not its errors
    "tools": ([folder for level in LEVELS for folder in level] + ["updater"], []),
}

# The windowless program and what it must never link.
CORE_PROGRAM_FOLDER = "core/tessera-core"
QT = re.compile(r"(^|/|lib)Qt\d", re.IGNORECASE)

SOURCE_SUFFIXES = {".h", ".hpp", ".c", ".cc", ".cpp"}
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^>"]+)[>"]', re.MULTILINE)


KNOWN = [f for level in LEVELS for f in level] + list(BESIDE)


def folder_of(path):
    """The folder of the table that holds path (relative to the root), or None."""
    matches = [f for f in KNOWN if path == f or path.startswith(f + "/")]
    return max(matches, key=len) if matches else None


def allowed(folder):
    """Folders whose headers folder may include, and headers it may not."""
    if folder in BESIDE:
        uses, banned = BESIDE[folder]
        return {folder, *uses}, set(banned)
    for depth, level in enumerate(LEVELS):
        if folder in level:
            return {folder, *(f for lower in LEVELS[:depth] for f in lower)}, set()
    raise KeyError(folder)


def include_violations(root):
    roots = sorted({f.split("/")[0] for f in KNOWN})
    found = []
    for top in roots:
        for file in sorted((root / top).rglob("*")):
            if file.suffix not in SOURCE_SUFFIXES or not file.is_file():
                continue
            rel = file.relative_to(root).as_posix()
            folder = folder_of(rel)
            if folder is None:
                found.append(f"{rel}: its folder is not in the layer table of {Path(__file__).name}")
                continue
            uses, banned = allowed(folder)
            text = file.read_text(encoding="utf-8", errors="replace")
            for line_no, header in ((text.count("\n", 0, m.start()) + 1, m.group(1)) for m in INCLUDE.finditer(text)):
                if (root / header).is_file():
                    target = header
                elif (file.parent / header).is_file():
                    target = (file.parent / header).resolve().relative_to(root.resolve()).as_posix()
                else:
                    continue  # a system or library header
                owner = folder_of(target)
                if target in banned:
                    found.append(f'{rel}:{line_no}: #include "{header}" ({folder} may not include {target})')
                elif owner not in uses:
                    found.append(f'{rel}:{line_no}: #include "{header}" ({folder} may not use {owner or "that folder"})')
    return found


def core_link_violations(binary, links):
    found = []
    if binary:
        dynamic = subprocess.run(["readelf", "-d", binary], capture_output=True, text=True, check=True).stdout
        for lib in re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic):
            if QT.search(lib):
                found.append(f"{binary}: needs {lib}")
    uses, _ = allowed(CORE_PROGRAM_FOLDER)
    for entry in filter(None, links.split(",")):
        name, _, source = entry.partition("=")
        if QT.search(name):
            found.append(f"tessera-core links {name}")
        elif source:  # a target of the project: every folder it is built from must be usable
            inside = [f for f in KNOWN if f.startswith(source + "/")]
            if any(f not in uses for f in inside or [folder_of(source)]):
                found.append(f"tessera-core links {name} of {source}/")
    return found


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("root", type=Path)
    parser.add_argument("--core-binary")
    parser.add_argument("--core-links", default="")
    args = parser.parse_args()
    found = include_violations(args.root) + core_link_violations(args.core_binary, args.core_links)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} dependencies point up the layering", file=sys.stderr)
        return 1
    print("every dependency points down the layering")
    return 0


if __name__ == "__main__":
    sys.exit(main())
