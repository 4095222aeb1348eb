#!/usr/bin/env python3
"""One kernel test of the WebAssembly build under Node.js: the test file built by make web
(cmake/web.cmake), its vector kernels held against the scalar ones byte for byte.

usage: web_kernels.py TEST_NAME DEFAULT_WEB_WORK
The tests are in make web's CMake tree: ISOTERRA_WEB_WORK names it, else DEFAULT_WEB_WORK.
"""
import os
import shutil
import subprocess
import sys

NODE_ARGS = ["--no-experimental-fetch"]


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    name, default_work = sys.argv[1], sys.argv[2]
    work = os.environ.get("ISOTERRA_WEB_WORK") or default_work
    script = os.path.join(work, name + ".js")
    node = shutil.which("node") or shutil.which("nodejs")
    if not os.path.isfile(script) or not node:
        sys.exit(f"web_kernels: needs {script} (make web builds it, with googletest's source installed) "
                 f"and Node.js (found: {node})")
    sys.exit(subprocess.run([node, *NODE_ARGS, script]).returncode)


if __name__ == "__main__":
    main()
