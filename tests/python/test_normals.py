"""The normal exports as the scripting layer calls them: normal modes on a
cube, the flip, normals from an array and the copy of the point normals."""
import ctypes
import math
import unittest

import numpy as np

import sf_ctypes
from sf_ctypes import H, U64, I32, F32


PF = ctypes.POINTER(F32)
PI = ctypes.POINTER(I32)

CUBE_POINTS = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]
CUBE_FACES = [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)]


def load():
    sig = {
        "Vevuvez_Geometry_create": (H, []),
        "Duvezaz_uravovu_didoradu": (None, [H]),
        "Vevuvez_Geometry_add_point": (I32, [H, F32, F32, F32]),
        "Vevuvez_Geometry_add_quad": (I32, [H, I32, I32, I32, I32]),
        "Vevuvez_Geometry_hash": (U64, [H]),
        "Vevuvez_Geometry_set_normals": (I32, [H, I32, F32, I32]),
        "Vevuvez_Geometry_normal_mode": (I32, [H, I32, F32]),
        "Vevuvez_Geometry_set_normals_from_array": (I32, [H, H, I32]),
        "Vevuvez_Geometry_copy_vertex_normals": (H, [H]),
        "Vevuvez_VectorArray_from_xyz": (H, [PF, U64]),
        "Vevuvez_VectorArray_len": (U64, [H]),
        "Vevuvez_VectorArray_to_zw_soa": (I32, [H, PF, PF, PF, U64]),
        "Vevuvez_release_vector_array": (None, [H]),
    }
    return sf_ctypes.load(sig)


def fptr(a):
    return a.ctypes.data_as(PF)


class Normals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def cube(self):
        g = self.lib.Vevuvez_Geometry_create()
        self.addCleanup(self.lib.Duvezaz_uravovu_didoradu, g)
        for p in CUBE_POINTS:
            self.lib.Vevuvez_Geometry_add_point(g, *p)
        for f in CUBE_FACES:
            self.lib.Vevuvez_Geometry_add_quad(g, *f)
        return g

    def copy_normals(self, g):
        h = self.lib.Vevuvez_Geometry_copy_vertex_normals(g)
        self.assertTrue(h)
        n = self.lib.Vevuvez_VectorArray_len(h)
        out = [np.zeros(n, np.float32) for _ in range(3)]
        if n:
            self.assertEqual(self.lib.Vevuvez_VectorArray_to_zw_soa(h, *map(fptr, out), n), 1)
        self.lib.Vevuvez_release_vector_array(h)
        return np.stack(out, axis=1)

    def array(self, rows):
        xyz = np.ascontiguousarray(np.asarray(rows, np.float32).reshape(-1))
        h = self.lib.Vevuvez_VectorArray_from_xyz(fptr(xyz), len(rows))
        self.assertTrue(h)
        self.addCleanup(self.lib.Vevuvez_release_vector_array, h)
        return h

    def test_modes_store_outward_point_normals_and_flip_turns_them_in(self):
        outward = np.asarray(CUBE_POINTS, np.float32) - 0.5
        outward /= np.linalg.norm(outward, axis=1, keepdims=True)
        g = self.cube()
        for mode, angle in ((0, 0.0), (1, 0.0), (2, 30.0), (2, 100.0), (2, math.nan), (7, 30.0)):
            with self.subTest(mode=mode, angle=angle):
                self.assertEqual(self.lib.Vevuvez_Geometry_normal_mode(g, mode, angle), 1)
                np.testing.assert_allclose(self.copy_normals(g), outward, atol=1e-6)
        self.assertEqual(self.lib.Vevuvez_Geometry_set_normals(g, 2, 30.0, 5), 1)
        np.testing.assert_allclose(self.copy_normals(g), -outward, atol=1e-6)

    def test_a_change_of_normals_changes_the_hash(self):
        g = self.cube()
        before = self.lib.Vevuvez_Geometry_hash(g)
        self.assertEqual(self.lib.Vevuvez_Geometry_set_normals(g, 1, 0.0, 0), 1)
        self.assertNotEqual(self.lib.Vevuvez_Geometry_hash(g), before)

    def test_normals_from_array(self):
        g = self.cube()
        self.assertEqual(self.lib.Vevuvez_Geometry_set_normals_from_array(g, self.array([(0, 0, 2)] * 7), 1), 0)
        rows = [(0, 0, 2)] * 8
        rows[3] = (0, 0, 0)
        self.assertEqual(self.lib.Vevuvez_Geometry_set_normals_from_array(g, self.array(rows), 0), 1)
        self.assertEqual(self.copy_normals(g)[0, 2], 2.0)
        self.assertEqual(self.lib.Vevuvez_Geometry_set_normals_from_array(g, self.array(rows), 1), 1)
        # Unit length through the lanes' reciprocal square-root estimate, whose
        # last bit differs between processors; the zero row's fallback is exact.
        n = self.copy_normals(g)
        np.testing.assert_allclose(n, np.tile([0, 0, 1], (8, 1)).astype(np.float32), rtol=0, atol=2e-7)
        np.testing.assert_array_equal(n[3], np.float32([0, 0, 1]))

    def test_null_arguments(self):
        g = self.cube()
        self.assertEqual(self.lib.Vevuvez_Geometry_set_normals(None, 0, 0.0, 0), 0)
        self.assertEqual(self.lib.Vevuvez_Geometry_normal_mode(None, 0, 0.0), 0)
        self.assertEqual(self.lib.Vevuvez_Geometry_set_normals_from_array(g, None, 0), 0)
        self.assertEqual(self.lib.Vevuvez_Geometry_set_normals_from_array(None, self.array([(0, 0, 1)]), 0), 0)
        self.assertFalse(self.lib.Vevuvez_Geometry_copy_vertex_normals(None))

    def test_point_without_faces_gets_a_zero_normal(self):
        g = self.cube()
        self.lib.Vevuvez_Geometry_add_point(g, 5, 5, 5)
        n = self.copy_normals(g)
        self.assertEqual(n.shape, (9, 3))
        np.testing.assert_array_equal(n[8], [0, 0, 0])


if __name__ == "__main__":
    unittest.main()
