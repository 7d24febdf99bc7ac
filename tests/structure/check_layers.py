#!/usr/bin/env python3
"""The layers of src/ as drawn from the includes: each folder includes only from
folders below it, so the drawing has no circle and no arrow back up.

    check_layers.py SOURCE_DIR
"""
import os
import re
import sys

# Lower layers first; a folder may include from the folders of lower layers only.
LAYERS = [
    ["bytes"],
    ["platform", "id3v2", "readers"],
    ["settings", "engine", "journal"],
    ["sound"],
    ["watch"],
    ["gui"],
    ["cli"],
]
RANK = {folder: rank for rank, folders in enumerate(LAYERS) for folder in folders}
INCLUDE = re.compile(r'\s*#\s*include\s+"([A-Za-z0-9_]+)/')


def main():
    src = os.path.join(sys.argv[1], "src")
    faults = []
    for folder in sorted(os.listdir(src)):
        if not os.path.isdir(os.path.join(src, folder)):
            continue
        if folder not in RANK:
            faults.append(f"src/{folder}/ has no layer: add it to LAYERS in {__file__}")
            continue
        for base, _, names in os.walk(os.path.join(src, folder)):
            for name in sorted(names):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(base, name)
                with open(path, encoding="utf-8", errors="replace") as text:
                    for number, line in enumerate(text, 1):
                        match = INCLUDE.match(line)
                        if not match or match.group(1) == folder:
                            continue
                        target = match.group(1)
                        if target not in RANK or RANK[target] >= RANK[folder]:
                            where = os.path.relpath(path, sys.argv[1])
                            faults.append(f"{where}:{number}: {folder}/ includes from {target}/, "
                                          "which is not below it")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
