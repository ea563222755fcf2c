"""Instance sets as the scripting layer drives them through ctypes: create,
fill positions from a numpy buffer, read them back, release; the four
vector exports read through a Structure restype; objects as ctypes pairs.
The same file runs against the sanitizer build."""
import ctypes
import unittest

import numpy as np

import sf_ctypes
from sf_ctypes import H, U64, I32, F32

PF = ctypes.POINTER(F32)


class Vec3(ctypes.Structure):
    _fields_ = [("x", F32), ("y", F32), ("z", F32)]


class ObjectPair(ctypes.Structure):
    _fields_ = [("id", ctypes.c_void_p), ("geometry", ctypes.c_void_p)]


def load():
    return sf_ctypes.load({
        "Vevuvez_Instancing_create": (H, []),
        "Vevuvez_release_instancing": (None, [H]),
        "Vevuvez_Instancing_copy": (H, [H]),
        "Vevuvez_Instancing_count": (U64, [H]),
        "Vevuvez_Instancing_hash": (U64, [H]),
        "Vevuvez_Instancing_set_positions_xyz": (I32, [H, PF, U64]),
        "Vevuvez_Instancing_set_scales_xyz": (I32, [H, PF, U64]),
        "Vevuvez_Instancing_get_positions_xyz": (I32, [H, PF, U64]),
        "Vevuvez_Instancing_min": (Vec3, [H]),
        "Vevuvez_Instancing_max": (Vec3, [H]),
        "Vevuvez_Instancing_center": (Vec3, [H]),
        "Vevuvez_Instancing_extent": (Vec3, [H]),
        "Vevuvez_Instancing_volume": (F32, [H]),
        "Vevuvez_Instancing_points": (H, [H]),
        "Vevuvez_Points_count": (U64, [H]),
        "Vevuvez_Points_resize": (I32, [H, U64]),
        "Vevuvez_release_points": (None, [H]),
        "Vevuvez_Instancing_set_objects": (I32, [H, ctypes.POINTER(ObjectPair), U64]),
        "Vevuvez_Instancing_ids": (I32, [H, ctypes.POINTER(ctypes.c_void_p), U64]),
        "Vevuvez_Instancing_source_index_at": (I32, [H, U64]),
    })


class InstancingCtypes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def test_lifecycle_round_trips_positions(self):
        lib = self.lib
        h = lib.Vevuvez_Instancing_create()
        self.assertTrue(h)
        rng = np.random.default_rng(62)
        xyz = np.ascontiguousarray(rng.uniform(-10, 10, (1000, 3)), dtype=np.float32)
        self.assertEqual(lib.Vevuvez_Instancing_set_positions_xyz(h, xyz.ctypes.data_as(PF), 1000), 1)
        self.assertEqual(lib.Vevuvez_Instancing_count(h), 1000)
        out = np.zeros((1000, 3), np.float32)
        self.assertEqual(lib.Vevuvez_Instancing_get_positions_xyz(h, out.ctypes.data_as(PF), 999), 0)
        self.assertEqual(lib.Vevuvez_Instancing_get_positions_xyz(h, out.ctypes.data_as(PF), 1000), 1)
        np.testing.assert_array_equal(out, xyz)
        copy = lib.Vevuvez_Instancing_copy(h)
        self.assertEqual(lib.Vevuvez_Instancing_hash(copy), lib.Vevuvez_Instancing_hash(h))
        lib.Vevuvez_release_instancing(copy)
        lib.Vevuvez_release_instancing(h)
        lib.Vevuvez_release_instancing(None)

    def test_vector_results_through_a_structure(self):
        lib = self.lib
        h = lib.Vevuvez_Instancing_create()
        # Two unit cubes (no objects) at the given points, scaled per axis.
        xyz = np.array([[0, 0, 0], [4, 2, -6]], np.float32)
        scale = np.array([[2, 2, 2], [1, 1, 1]], np.float32)
        lib.Vevuvez_Instancing_set_positions_xyz(h, xyz.ctypes.data_as(PF), 2)
        lib.Vevuvez_Instancing_set_scales_xyz(h, scale.ctypes.data_as(PF), 2)
        lo = np.minimum(xyz - scale / 2, np.inf).min(axis=0)
        hi = (xyz + scale / 2).max(axis=0)
        mn, mx = lib.Vevuvez_Instancing_min(h), lib.Vevuvez_Instancing_max(h)
        c, e = lib.Vevuvez_Instancing_center(h), lib.Vevuvez_Instancing_extent(h)
        np.testing.assert_allclose([mn.x, mn.y, mn.z], lo)
        np.testing.assert_allclose([mx.x, mx.y, mx.z], hi)
        np.testing.assert_allclose([c.x, c.y, c.z], (lo + hi) / 2)
        np.testing.assert_allclose([e.x, e.y, e.z], hi - lo)
        self.assertAlmostEqual(lib.Vevuvez_Instancing_volume(h), float(np.prod(hi - lo)), places=3)
        empty = lib.Vevuvez_Instancing_create()
        self.assertTrue(np.isnan(lib.Vevuvez_Instancing_center(empty).x))
        self.assertEqual(lib.Vevuvez_Instancing_min(None).x, 0.0)
        lib.Vevuvez_release_instancing(empty)
        lib.Vevuvez_release_instancing(h)

    def test_view_refuses_a_count_change(self):
        lib = self.lib
        h = lib.Vevuvez_Instancing_create()
        xyz = np.zeros((3, 3), np.float32)
        lib.Vevuvez_Instancing_set_positions_xyz(h, xyz.ctypes.data_as(PF), 3)
        view = lib.Vevuvez_Instancing_points(h)
        self.assertEqual(lib.Vevuvez_Points_resize(view, 10), 0)
        self.assertEqual(lib.Vevuvez_Points_count(view), 3)
        lib.Vevuvez_release_points(view)
        self.assertEqual(lib.Vevuvez_Instancing_count(h), 3)
        lib.Vevuvez_release_instancing(h)

    def test_objects_as_ctypes_pairs(self):
        lib = self.lib
        h = lib.Vevuvez_Instancing_create()
        xyz = np.zeros((3, 3), np.float32)
        lib.Vevuvez_Instancing_set_positions_xyz(h, xyz.ctypes.data_as(PF), 3)
        self.assertEqual(ctypes.sizeof(ObjectPair), 16)
        pairs = (ObjectPair * 3)(ObjectPair(0x10, None), ObjectPair(0x20, None), ObjectPair(0x10, None))
        self.assertEqual(lib.Vevuvez_Instancing_set_objects(h, pairs, 3), 1)
        ids = (ctypes.c_void_p * 3)()
        self.assertEqual(lib.Vevuvez_Instancing_ids(h, ids, 3), 1)
        self.assertEqual(list(ids), [0x10, 0x20, 0x10])
        self.assertEqual([lib.Vevuvez_Instancing_source_index_at(h, i) for i in range(3)], [0, 1, 0])
        lib.Vevuvez_release_instancing(h)


if __name__ == "__main__":
    unittest.main()
