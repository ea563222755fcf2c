#!/usr/bin/env python3
"""The README's Python program, run exactly as a reader would paste it.

The first ```python block of README.md is written to a file of its own and
run from the repository's folder with the library's path, so a name the
block uses but does not define, or a step that no longer works, fails here
and not in a user's first session.

Usage: readme_program.py <README.md> <libshapeforge.so>
"""
import os
import re
import subprocess
import sys
import tempfile


def main():
    readme, library = sys.argv[1:3]
    text = open(readme, encoding="utf-8").read()
    match = re.search(r"^```python\n(.*?)^```$", text, re.S | re.M)
    if not match:
        sys.exit("no python block in %s" % readme)
    root = os.path.dirname(os.path.abspath(readme))
    with tempfile.TemporaryDirectory() as folder:
        program = os.path.join(folder, "drill.py")
        with open(program, "w", encoding="utf-8") as f:
            f.write(match.group(1))
        out_dir = os.path.join(folder, "out")
        run = subprocess.run([sys.executable, program, os.path.abspath(library),
                              os.path.join("examples", "data", "block.obj"), out_dir],
                             cwd=root, capture_output=True, text=True, timeout=240)
        sys.stdout.write(run.stdout)
        if run.returncode != 0:
            sys.exit("the README's program exited %d:\n%s" % (run.returncode, run.stderr[-3000:]))
        written = sorted(os.listdir(out_dir)) if os.path.isdir(out_dir) else []
        missing = [n for n in ("drill.glb", "drill.obj", "drill.usda") if n not in written]
        empty = [n for n in written if os.path.getsize(os.path.join(out_dir, n)) == 0]
        if missing or empty:
            sys.exit("the README's program left %s (missing %s, empty %s)" % (written, missing, empty))
    print("the README's program runs as pasted")


if __name__ == "__main__":
    main()
