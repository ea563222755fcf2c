#!/usr/bin/env python3
"""Loads libshapeforge the way the scripting layer does and calls what exists."""
import ctypes
import sys

path = sys.argv[1] if len(sys.argv) > 1 else "libshapeforge.so"
lib = ctypes.CDLL(path)
print("loaded", path)

# A float array: made from a Python buffer, read back, released.
lib.Vevuvez_FloatArray_from_buffer.restype = ctypes.c_void_p
lib.Vevuvez_FloatArray_from_buffer.argtypes = [ctypes.POINTER(ctypes.c_float), ctypes.c_uint64]
lib.Vevuvez_FloatArray_len.restype = ctypes.c_uint64
lib.Vevuvez_FloatArray_len.argtypes = [ctypes.c_void_p]
lib.Vevuvez_FloatArray_to_zw.restype = ctypes.c_int32
lib.Vevuvez_FloatArray_to_zw.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_float), ctypes.c_uint64]
lib.Vevuvez_release_float_array.restype = None
lib.Vevuvez_release_float_array.argtypes = [ctypes.c_void_p]

src = (ctypes.c_float * 4)(0.5, 1.0, 1.5, 2.0)
arr = lib.Vevuvez_FloatArray_from_buffer(src, len(src))
n = lib.Vevuvez_FloatArray_len(arr)
out = (ctypes.c_float * n)()
lib.Vevuvez_FloatArray_to_zw(arr, out, n)
print("float array of", n, "values:", list(out))
lib.Vevuvez_release_float_array(arr)
