"""What every ctypes test needs: the library's path, the usual C types and a
loader that declares each function's result and argument types."""
import ctypes
import os

LIB = os.environ.get("SHAPEFORGE_LIB", "libshapeforge.so")

H = ctypes.c_void_p
U64 = ctypes.c_uint64
I32 = ctypes.c_int32
F32 = ctypes.c_float


def load(sig):
    """The library with each function of `sig` ({name: (restype, argtypes)}) declared."""
    lib = ctypes.CDLL(LIB)
    for name, (res, args) in sig.items():
        fn = getattr(lib, name)
        fn.restype = res
        fn.argtypes = args
    return lib
