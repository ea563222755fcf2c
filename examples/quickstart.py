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

# A mesh from the scripting layer's flat buffers: one unit quad.
class ZwMesh(ctypes.Structure):
    _fields_ = ([(n, ctypes.c_uint64) for n in ("point_count", "face_count", "corner_count", "uv_count")]
                + [(n, ctypes.c_uint32) for n in ("has_point_normals", "has_uvs", "has_colors",
                                                  "has_corner_flags", "has_corner_normals")]
                + [(n, ctypes.c_void_p) for n in (
                    "positions_x", "positions_y", "positions_z", "face_sizes", "corner_indices",
                    "normals_x", "normals_y", "normals_z", "uv_u", "uv_v", "uv_w", "uv_indices",
                    "uv_face_sizes", "colors_r", "colors_g", "colors_b", "alpha", "corner_flags",
                    "corner_normals_x", "corner_normals_y", "corner_normals_z")])

lib.Vevuvez_Geometry_from_zw.restype = ctypes.c_void_p
lib.Vevuvez_Geometry_from_zw.argtypes = [ctypes.POINTER(ZwMesh)]
for name in ("Vevuvez_Geometry_point_count", "Vevuvez_Geometry_face_count"):
    getattr(lib, name).restype = ctypes.c_uint64
    getattr(lib, name).argtypes = [ctypes.c_void_p]
lib.Vevuvez_Geometry_area.restype = ctypes.c_float
lib.Vevuvez_Geometry_area.argtypes = [ctypes.c_void_p]
lib.Duvezaz_uravovu_didoradu.restype = None
lib.Duvezaz_uravovu_didoradu.argtypes = [ctypes.c_void_p]

xs = (ctypes.c_float * 4)(0, 1, 1, 0)
ys = (ctypes.c_float * 4)(0, 0, 1, 1)
zs = (ctypes.c_float * 4)(0, 0, 0, 0)
sizes = (ctypes.c_int32 * 1)(4)
corners = (ctypes.c_int32 * 4)(0, 1, 2, 3)
quad = ZwMesh(point_count=4, face_count=1, corner_count=4, positions_x=ctypes.addressof(xs),
              positions_y=ctypes.addressof(ys), positions_z=ctypes.addressof(zs),
              face_sizes=ctypes.addressof(sizes), corner_indices=ctypes.addressof(corners))
mesh = lib.Vevuvez_Geometry_from_zw(ctypes.byref(quad))
print("mesh of", lib.Vevuvez_Geometry_point_count(mesh), "points and", lib.Vevuvez_Geometry_face_count(mesh),
      "faces, area", lib.Vevuvez_Geometry_area(mesh))
lib.Duvezaz_uravovu_didoradu(mesh)
