"""Subdivision through ctypes: passes in place with the counts and points
the rules give, levels below 1 run one pass, a failing pass returns 0 and
leaves the mesh alone, and a NULL handle gives 0."""
import ctypes
import unittest

import numpy as np

import sf_ctypes
from sf_ctypes import H, U64, I32, F32

PI = ctypes.POINTER(I32)
PF = ctypes.POINTER(F32)


def load():
    return sf_ctypes.load({
        "Vevuvez_Geometry_create": (H, []),
        "Duvezaz_uravovu_didoradu": (None, [H]),
        "Vevuvez_Geometry_add_point": (I32, [H, F32, F32, F32]),
        "Vevuvez_Geometry_add_face": (I32, [H, PI, U64]),
        "Vevuvez_Geometry_create_cube": (H, [F32, F32, F32, I32, I32, I32]),
        "Vevuvez_Geometry_point_count": (U64, [H]),
        "Vevuvez_Geometry_face_count": (U64, [H]),
        "Vevuvez_Geometry_corner_count": (U64, [H]),
        "Vevuvez_Geometry_hash": (U64, [H]),
        "Vevuvez_Geometry_write_positions_xyz": (I32, [H, PF, U64]),
        "Vevuvez_Geometry_write_corner_indices": (I32, [H, PI, U64]),
        "Vevuvez_Geometry_subdivide": (I32, [H, I32, I32]),
    })


class Subdivide(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def mesh(self, points, faces):
        lib = self.lib
        g = lib.Vevuvez_Geometry_create()
        self.addCleanup(lib.Duvezaz_uravovu_didoradu, g)
        for p in points:
            lib.Vevuvez_Geometry_add_point(g, *map(float, p))
        for f in faces:
            buf = (I32 * len(f))(*f)
            lib.Vevuvez_Geometry_add_face(g, buf, len(f))
        return g

    def positions(self, g):
        n = self.lib.Vevuvez_Geometry_point_count(g)
        out = np.zeros(3 * n, np.float32)
        self.assertEqual(self.lib.Vevuvez_Geometry_write_positions_xyz(g, out.ctypes.data_as(PF), n), 1)
        return out.reshape(n, 3)

    def counts(self, g):
        lib = self.lib
        return (lib.Vevuvez_Geometry_point_count(g), lib.Vevuvez_Geometry_face_count(g),
                lib.Vevuvez_Geometry_corner_count(g))

    def test_linear_quad(self):
        g = self.mesh([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)], [(0, 1, 2, 3)])
        self.assertEqual(self.lib.Vevuvez_Geometry_subdivide(g, 0, 1), 1)
        self.assertEqual(self.counts(g), (9, 4, 16))
        corners = np.zeros(16, np.int32)
        self.lib.Vevuvez_Geometry_write_corner_indices(g, corners.ctypes.data_as(PI), 16)
        self.assertEqual(list(corners[:4]), [0, 4, 8, 7])
        np.testing.assert_allclose(self.positions(g)[8], (0.5, 0.5, 0))

    def test_levels_below_one_run_one_pass(self):
        for levels in (0, -3):
            g = self.mesh([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)], [(0, 1, 2, 3)])
            self.assertEqual(self.lib.Vevuvez_Geometry_subdivide(g, 1, levels), 1)
            self.assertEqual(self.lib.Vevuvez_Geometry_face_count(g), 4)

    def test_smooth_cube_two_levels(self):
        lib = self.lib
        g = lib.Vevuvez_Geometry_create_cube(2.0, 2.0, 2.0, 1, 1, 1)
        self.addCleanup(lib.Duvezaz_uravovu_didoradu, g)
        before = lib.Vevuvez_Geometry_hash(g)
        self.assertEqual(lib.Vevuvez_Geometry_subdivide(g, 1, 2), 1)
        self.assertNotEqual(lib.Vevuvez_Geometry_hash(g), before)
        p, f, c = self.counts(g)
        self.assertEqual(f, 96)
        self.assertEqual(c, 384)
        # Smoothing pulls every point inside the box but keeps it symmetric.
        pts = self.positions(g)
        self.assertLess(np.abs(pts).max(), 1.0)
        np.testing.assert_allclose(np.sort(pts[:, 0]), np.sort(-pts[:, 0]), atol=1e-6)

    def test_failing_pass_leaves_the_mesh(self):
        lib = self.lib
        g = self.mesh([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)], [(0, 1, 2, 3), (0, 1, 1, 2)])
        before = self.counts(g)
        self.assertEqual(lib.Vevuvez_Geometry_subdivide(g, 1, 2), 0)
        self.assertEqual(self.counts(g), before)

    def test_null_handle(self):
        self.assertEqual(self.lib.Vevuvez_Geometry_subdivide(None, 1, 1), 0)


if __name__ == "__main__":
    unittest.main()
