#!/usr/bin/env python3
"""The folder make web leaves for a static server: the tool's files, the program's three when
the page is built, nothing of the build's own beside them, and all of it within the 8 MB a
visitor downloads before compression.

usage: web_folder_test.py WEB_BUILD
ISOTERRA_WEB_BUILD, when set, names the folder instead.
"""
import os
import sys

BUDGET = 8_000_000
TOOL = {"isoterra-tool.js", "isoterra-tool.wasm"}
PROGRAM = {"isoterra.js", "isoterra.wasm", "isoterra.data"}
# What a CMake tree or zlib's unpacked source would bring along.
BUILD_LEFTOVERS = ("CMakeCache.txt", "CMakeFiles", "Makefile", "cmake_install.cmake", "zlib-src", "install_manifest.txt")


def main():
    if len(sys.argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    folder = os.environ.get("ISOTERRA_WEB_BUILD") or sys.argv[1]
    if not os.path.isdir(folder):
        print(f"web_folder: no folder {folder} (make web builds it)")
        return 1
    names = set(os.listdir(folder))
    failures = []
    if not TOOL <= names:
        failures.append(f"missing {sorted(TOOL - names)}")
    if "isoterra.js" in names and not PROGRAM <= names:
        failures.append(f"the program without {sorted(PROGRAM - names)}")
    failures += [f"a build file {n} among the served ones" for n in BUILD_LEFTOVERS if n in names]
    total = 0
    for root, _, files in os.walk(folder):
        total += sum(os.path.getsize(os.path.join(root, f)) for f in files)
    print(f"web_folder: {len(names)} entries, {total} bytes")
    if total > BUDGET:
        failures.append(f"{total} bytes, more than {BUDGET}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
