"""Triangulated and render-optimised copies of a mesh, as the scripting layer
asks for them: a handle in, a new handle out, the input untouched."""
import ctypes
import unittest

import numpy as np

import sf_ctypes
from sf_ctypes import H, U64, I32, F32


def load():
    sig = {
        "Vevuvez_Geometry_create": (H, []),
        "Vevuvez_Geometry_add_point": (I32, [H, F32, F32, F32]),
        "Vevuvez_Geometry_add_face": (I32, [H, ctypes.POINTER(I32), U64]),
        "Vevuvez_Geometry_add_quad": (I32, [H, I32, I32, I32, I32]),
        "Vevuvez_Geometry_hash": (U64, [H]),
        "Vevuvez_Geometry_point_count": (U64, [H]),
        "Vevuvez_Geometry_face_count": (U64, [H]),
        "Vevuvez_Geometry_corner_count": (U64, [H]),
        "Vevuvez_Geometry_write_corner_indices": (I32, [H, ctypes.POINTER(I32), U64]),
        "Vevuvez_Geometry_write_face_offsets": (I32, [H, ctypes.POINTER(I32), U64]),
        "Vevuvez_Geometry_write_positions_xyz": (I32, [H, ctypes.POINTER(F32), U64]),
        "Vevuvez_Geometry_triangulate_mesh": (H, [H, I32]),
        "Vevuvez_Geometry_optimize": (H, [H]),
        "Duvezaz_uravovu_didoradu": (None, [H]),
    }
    return sf_ctypes.load(sig)


def ints(lib, fn, g, n):
    out = (I32 * max(n, 1))()
    assert fn(g, out, n) == 1
    return list(out)[:n]


def positions(lib, g):
    n = lib.Vevuvez_Geometry_point_count(g)
    out = (F32 * max(3 * n, 1))()
    assert lib.Vevuvez_Geometry_write_positions_xyz(g, out, n) == 1
    return np.array(list(out)[:3 * n], dtype=np.float64).reshape(-1, 3)


def l_shape(lib):
    """An L-shaped hexagon (counter-clockwise in z = 0) beside a unit quad."""
    g = lib.Vevuvez_Geometry_create()
    for x, y in [(0, 0), (4, 0), (4, 1), (1, 1), (1, 3), (0, 3), (6, 0), (7, 0), (7, 1), (6, 1)]:
        lib.Vevuvez_Geometry_add_point(g, x, y, 0)
    face = (I32 * 6)(0, 1, 2, 3, 4, 5)
    assert lib.Vevuvez_Geometry_add_face(g, face, 6) == 1
    assert lib.Vevuvez_Geometry_add_quad(g, 6, 7, 8, 9) == 1
    return g


def signed_areas(p, corners):
    t = np.array(corners).reshape(-1, 3)
    a, b, c = p[t[:, 0]], p[t[:, 1]], p[t[:, 2]]
    return 0.5 * np.cross(b - a, c - a)[:, 2]


class TriangulateMeshTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def test_every_method_covers_the_faces_with_their_winding(self):
        lib = self.lib
        g = l_shape(lib)
        before = lib.Vevuvez_Geometry_hash(g)
        for method in (0, 1, 2, 7):
            t = lib.Vevuvez_Geometry_triangulate_mesh(g, method)
            self.assertTrue(t)
            self.assertEqual(lib.Vevuvez_Geometry_face_count(t), 4 + 2)
            self.assertEqual(lib.Vevuvez_Geometry_point_count(t), 10)
            corners = ints(lib, lib.Vevuvez_Geometry_write_corner_indices, t, 18)
            offsets = ints(lib, lib.Vevuvez_Geometry_write_face_offsets, t, 7)
            self.assertEqual(offsets, list(range(0, 19, 3)))
            areas = signed_areas(positions(lib, t), corners)
            self.assertAlmostEqual(areas.sum(), 6.0 + 1.0, places=5)
            if method in (1, 2):  # the fan of a concave face may fold
                self.assertTrue((areas > 0).all(), (method, areas))
            lib.Duvezaz_uravovu_didoradu(t)
        self.assertEqual(lib.Vevuvez_Geometry_hash(g), before)
        lib.Duvezaz_uravovu_didoradu(g)

    def test_null_and_empty(self):
        lib = self.lib
        self.assertIsNone(lib.Vevuvez_Geometry_triangulate_mesh(None, 2))
        g = lib.Vevuvez_Geometry_create()
        lib.Vevuvez_Geometry_add_point(g, 0, 0, 0)
        t = lib.Vevuvez_Geometry_triangulate_mesh(g, 2)
        self.assertTrue(t)
        self.assertEqual(lib.Vevuvez_Geometry_face_count(t), 0)
        self.assertEqual(lib.Vevuvez_Geometry_point_count(t), 0)
        lib.Duvezaz_uravovu_didoradu(t)
        lib.Duvezaz_uravovu_didoradu(g)


class OptimizeTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def test_quads_come_back_as_triangles_covering_the_same_area(self):
        lib = self.lib
        g = l_shape(lib)
        before = lib.Vevuvez_Geometry_hash(g)
        o = lib.Vevuvez_Geometry_optimize(g)
        self.assertTrue(o)
        self.assertEqual(lib.Vevuvez_Geometry_face_count(o), 6)
        n = lib.Vevuvez_Geometry_corner_count(o)
        corners = ints(lib, lib.Vevuvez_Geometry_write_corner_indices, o, n)
        areas = signed_areas(positions(lib, o), corners)
        self.assertAlmostEqual(areas.sum(), 7.0, places=5)
        self.assertTrue((areas > 0).all())
        self.assertEqual(lib.Vevuvez_Geometry_hash(g), before)
        lib.Duvezaz_uravovu_didoradu(o)
        lib.Duvezaz_uravovu_didoradu(g)

    def test_null_and_empty(self):
        lib = self.lib
        self.assertIsNone(lib.Vevuvez_Geometry_optimize(None))
        g = lib.Vevuvez_Geometry_create()
        o = lib.Vevuvez_Geometry_optimize(g)
        self.assertTrue(o)
        self.assertEqual(lib.Vevuvez_Geometry_point_count(o), 0)
        lib.Duvezaz_uravovu_didoradu(o)
        lib.Duvezaz_uravovu_didoradu(g)


if __name__ == "__main__":
    unittest.main()
