#!/usr/bin/env bash
# Prints the path of the CPython 3.9.18 interpreter that cloudsieve and its
# 3.9 builds of _array and _math are built against and tested under (pyenv's
# build; Debian ships no 3.9), or fails loudly when it is not there.
#   BRIM_PYTHON39_ROOT  the interpreter's prefix (default ~/.pyenv/versions/3.9.18)
set -euo pipefail
root="${BRIM_PYTHON39_ROOT:-$HOME/.pyenv/versions/3.9.18}"
exe="$root/bin/python3.9"
if [ ! -x "$exe" ] || [ ! -f "$root/include/python3.9/Python.h" ] ||
   [ "$("$exe" -c 'import platform; print(platform.python_version())' 2>/dev/null)" != "3.9.18" ]; then
  echo "CPython 3.9.18 MISSING: cloudsieve needs pyenv's CPython 3.9.18 (interpreter and headers) in $root" >&2
  echo "  (install it with 'pyenv install 3.9.18', or point BRIM_PYTHON39_ROOT at such a prefix)" >&2
  exit 1
fi
echo "$exe"
