#!/usr/bin/env python3
"""Loads libshapeforge the way the scripting layer does and calls what exists."""
import ctypes
import sys

path = sys.argv[1] if len(sys.argv) > 1 else "libshapeforge.so"
lib = ctypes.CDLL(path)
print("loaded", path)
