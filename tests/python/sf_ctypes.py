"""What every ctypes test needs: the library's path, the usual C types and a
loader that declares each function's result and argument types."""
import ctypes
import os

LIB = os.environ.get("SHAPEFORGE_LIB", "libshapeforge.so")

H = ctypes.c_void_p
U64 = ctypes.c_uint64
I32 = ctypes.c_int32
F32 = ctypes.c_float


class ZwCurves(ctypes.Structure):
    """The flat curve descriptor of the curve exchange exports."""
    _fields_ = [
        ("curve_count", U64), ("point_count", U64), ("closed_valid", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32), ("x", ctypes.POINTER(F32)), ("y", ctypes.POINTER(F32)),
        ("z", ctypes.POINTER(F32)), ("points_per_curve", ctypes.POINTER(I32)), ("closed", ctypes.POINTER(I32)),
    ]


def load(sig):
    """The library with each function of `sig` ({name: (restype, argtypes)}) declared."""
    lib = ctypes.CDLL(LIB)
    for name, (res, args) in sig.items():
        fn = getattr(lib, name)
        fn.restype = res
        fn.argtypes = args
    return lib
