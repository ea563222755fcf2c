"""The flat mesh exchange as the scripting layer drives it: a ZwMesh built in
ctypes over numpy buffers, the two-call to_zw protocol, and what comes back."""
import ctypes
import unittest

import numpy as np

import sf_ctypes
from sf_ctypes import H, U64, I32, F32


PF = ctypes.POINTER(F32)
PI = ctypes.POINTER(I32)

FLOAT_FIELDS = ("positions_x", "positions_y", "positions_z", "normals_x", "normals_y", "normals_z",
                "uv_u", "uv_v", "uv_w", "colors_r", "colors_g", "colors_b", "alpha",
                "corner_normals_x", "corner_normals_y", "corner_normals_z")
INT_FIELDS = ("face_sizes", "corner_indices", "uv_indices", "uv_face_sizes", "corner_flags")


class ZwMesh(ctypes.Structure):
    _fields_ = [
        ("point_count", U64), ("face_count", U64), ("corner_count", U64), ("uv_count", U64),
        ("has_point_normals", ctypes.c_uint32), ("has_uvs", ctypes.c_uint32),
        ("has_colors", ctypes.c_uint32), ("has_corner_flags", ctypes.c_uint32),
        ("has_corner_normals", ctypes.c_uint32),
        ("positions_x", PF), ("positions_y", PF), ("positions_z", PF),
        ("face_sizes", PI), ("corner_indices", PI),
        ("normals_x", PF), ("normals_y", PF), ("normals_z", PF),
        ("uv_u", PF), ("uv_v", PF), ("uv_w", PF), ("uv_indices", PI), ("uv_face_sizes", PI),
        ("colors_r", PF), ("colors_g", PF), ("colors_b", PF), ("alpha", PF),
        ("corner_flags", PI),
        ("corner_normals_x", PF), ("corner_normals_y", PF), ("corner_normals_z", PF),
    ]


def load():
    sig = {
        "Vevuvez_Geometry_from_zw": (H, [ctypes.POINTER(ZwMesh)]),
        "Vevuvez_Geometry_to_zw": (I32, [H, ctypes.POINTER(ZwMesh)]),
        "Vevuvez_Geometry_add_tri": (I32, [H, I32, I32, I32]),
        "Vevuvez_Geometry_translate": (I32, [H, F32, F32, F32]),
        "Vevuvez_Geometry_copy": (H, [H]),
        "Vevuvez_Geometry_point_count": (U64, [H]),
        "Vevuvez_Geometry_face_count": (U64, [H]),
        "Duvezaz_uravovu_didoradu": (None, [H]),
    }
    return sf_ctypes.load(sig)


def descriptor(counts, arrays):
    """A ZwMesh over numpy arrays (kept alive by the caller)."""
    m = ZwMesh()
    for k, v in counts.items():
        setattr(m, k, v)
    for k, a in arrays.items():
        ptr = PF if k in FLOAT_FIELDS else PI
        setattr(m, k, a.ctypes.data_as(ptr))
    return m


def two_quads():
    """Two quads sharing an edge, an indexed uv layout with a seam, alpha."""
    f32, i32 = np.float32, np.int32
    return {
        "positions_x": np.array([0, 1, 2, 0, 1, 2], f32),
        "positions_y": np.array([0, 0, 0, 1, 1, 1], f32),
        "positions_z": np.zeros(6, f32),
        "face_sizes": np.array([4, 4], i32),
        "corner_indices": np.array([0, 1, 4, 3, 1, 2, 5, 4], i32),
        "uv_u": np.array([0, .5, .5, 0, .6, 1, 1], f32),
        "uv_v": np.array([0, 0, 1, 1, 0, 0, 1], f32),
        "uv_w": np.zeros(7, f32),
        "uv_indices": np.array([0, 1, 2, 3, 4, 5, 6, 2], i32),
        "uv_face_sizes": np.array([4, 4], i32),
        "alpha": np.array([.1, .2, .3, .4, .5, .6], f32),
    }


def counts_of(a):
    return {"point_count": len(a["positions_x"]), "face_count": len(a["face_sizes"]),
            "corner_count": len(a["corner_indices"]), "uv_count": len(a.get("uv_u", ()))}


def read_back(lib, g):
    """The scripting layer's two calls: counts first, then sized buffers."""
    first = ZwMesh()
    assert lib.Vevuvez_Geometry_to_zw(g, ctypes.byref(first)) == 1
    n, f, c, nuv = first.point_count, first.face_count, first.corner_count, first.uv_count
    sizes = {"positions_x": n, "positions_y": n, "positions_z": n, "alpha": n,
             "uv_u": nuv, "uv_v": nuv, "uv_w": nuv,
             "face_sizes": f, "uv_face_sizes": f, "corner_indices": c, "uv_indices": c}
    out = {k: np.full(max(v, 1), -7, np.float32 if k in FLOAT_FIELDS else np.int32) for k, v in sizes.items()}
    second = descriptor({}, out)
    assert lib.Vevuvez_Geometry_to_zw(g, ctypes.byref(second)) == 1
    got = {k: out[k][:v] for k, v in sizes.items()}
    return second, got


class GeometryZwTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def from_zw(self, arrays, **override):
        counts = counts_of(arrays)
        counts.update(override)
        m = descriptor(counts, arrays)
        return self.lib.Vevuvez_Geometry_from_zw(ctypes.byref(m))

    def test_descriptor_layout(self):
        self.assertEqual(ctypes.sizeof(ZwMesh), 224)
        self.assertEqual(ZwMesh.positions_x.offset, 56)
        self.assertEqual(ZwMesh.corner_normals_z.offset, 216)

    def test_round_trip_returns_the_callers_uv_layout_and_alpha(self):
        src = two_quads()
        g = self.from_zw(src)
        self.assertTrue(g)
        try:
            desc, got = read_back(self.lib, g)
            self.assertEqual(desc.uv_count, 7)
            self.assertEqual(desc.has_uvs, 1)
            for k in ("uv_u", "uv_v", "uv_w", "uv_indices", "uv_face_sizes", "alpha",
                      "positions_x", "positions_y", "face_sizes", "corner_indices"):
                np.testing.assert_array_equal(got[k], src[k], err_msg=k)

            # A copy hands back the same layout.
            c = self.lib.Vevuvez_Geometry_copy(g)
            try:
                _, got_copy = read_back(self.lib, c)
                for k in ("uv_u", "uv_indices", "uv_face_sizes", "alpha"):
                    np.testing.assert_array_equal(got_copy[k], src[k], err_msg=k)
            finally:
                self.lib.Duvezaz_uravovu_didoradu(c)

            # Moving points keeps it.
            self.assertEqual(self.lib.Vevuvez_Geometry_translate(g, 1, 0, 0), 1)
            _, moved = read_back(self.lib, g)
            np.testing.assert_array_equal(moved["uv_indices"], src["uv_indices"])
            np.testing.assert_array_equal(moved["positions_x"], src["positions_x"] + 1)
        finally:
            self.lib.Duvezaz_uravovu_didoradu(g)

    def test_after_a_topology_edit_uvs_are_per_corner_and_alpha_is_one(self):
        src = two_quads()
        g = self.from_zw(src)
        try:
            self.assertEqual(self.lib.Vevuvez_Geometry_add_tri(g, 0, 1, 3), 1)
            desc, got = read_back(self.lib, g)
            self.assertEqual(desc.corner_count, 11)
            self.assertEqual(desc.uv_count, 11)
            np.testing.assert_array_equal(got["uv_indices"], np.arange(11))
            expanded = src["uv_u"][src["uv_indices"]]
            np.testing.assert_array_equal(got["uv_u"][:8], expanded)
            np.testing.assert_array_equal(got["uv_face_sizes"], [4, 4, 3])
            np.testing.assert_array_equal(got["alpha"], np.ones(6, np.float32))
        finally:
            self.lib.Duvezaz_uravovu_didoradu(g)

    def test_bad_descriptors_give_null(self):
        cases = {
            "corner index out of range": lambda a: a["corner_indices"].__setitem__(5, 6),
            "negative corner index": lambda a: a["corner_indices"].__setitem__(0, -1),
            "uv index out of range": lambda a: a["uv_indices"].__setitem__(3, 7),
            "negative face size": lambda a: a["face_sizes"].__setitem__(slice(None), [-1, 9]),
        }
        for name, spoil in cases.items():
            with self.subTest(name):
                a = two_quads()
                spoil(a)
                self.assertIsNone(self.from_zw(a))
        with self.subTest("face sizes disagree with the corner count"):
            self.assertIsNone(self.from_zw(two_quads(), corner_count=7))
        with self.subTest("face sizes whose sum overflows 32 bits"):
            a = two_quads()
            a["face_sizes"] = np.array([2**31 - 1, 2**31 - 1, 2], np.int32)
            del a["uv_face_sizes"]
            self.assertIsNone(self.from_zw(a, corner_count=0))
        with self.subTest("NULL descriptor"):
            self.assertIsNone(self.lib.Vevuvez_Geometry_from_zw(None))

    def test_points_without_faces_give_an_empty_mesh(self):
        a = two_quads()
        g = self.from_zw(a, face_count=0)
        try:
            self.assertTrue(g)
            self.assertEqual(self.lib.Vevuvez_Geometry_point_count(g), 0)
            self.assertEqual(self.lib.Vevuvez_Geometry_face_count(g), 0)
        finally:
            self.lib.Duvezaz_uravovu_didoradu(g)


if __name__ == "__main__":
    unittest.main()
