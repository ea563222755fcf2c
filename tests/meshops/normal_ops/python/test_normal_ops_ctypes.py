"""The fifteen normal exports and the two blur exports as the scripting
layer calls them, on a sphere built through the exports."""
import ctypes
import math
import unittest

import numpy as np

import sf_ctypes
from sf_ctypes import H, U64, I32, F32

PF = ctypes.POINTER(F32)
PI = ctypes.POINTER(I32)


def load():
    sig = {
        "Vevuvez_Geometry_create_sphere": (H, [F32, I32, I32]),
        "Vevuvez_Geometry_create": (H, []),
        "Vevuvez_Geometry_add_point": (I32, [H, F32, F32, F32]),
        "Vevuvez_Geometry_add_quad": (I32, [H, I32, I32, I32, I32]),
        "Duvezaz_uravovu_didoradu": (None, [H]),
        "Vevuvez_Geometry_copy_vertex_normals": (H, [H]),
        "Vevuvez_Geometry_set_normals": (I32, [H, I32, F32, I32]),
        "Vevuvez_VectorArray_len": (U64, [H]),
        "Vevuvez_VectorArray_to_zw_soa": (I32, [H, PF, PF, PF, U64]),
        "Vevuvez_release_vector_array": (None, [H]),
        "Vevuvez_IntArray_from_zw": (H, [PI, U64]),
        "Vevuvez_release_int_array": (None, [H]),
        "Vevuvez_Geometry_compute_normals": (I32, [H]),
        "Vevuvez_Geometry_soften_normals": (I32, [H, H]),
        "Vevuvez_Geometry_reset_normals": (I32, [H, H]),
        "Vevuvez_Geometry_harden_normals": (I32, [H, H]),
        "Vevuvez_Geometry_set_normals_angle": (I32, [H, F32, H]),
        "Vevuvez_Geometry_face_weighted_normals": (I32, [H, F32, F32, I32, H]),
        "Vevuvez_Geometry_bounded_normals": (I32, [H, I32, F32, F32, H]),
        "Vevuvez_Geometry_blur_normals": (I32, [H, I32, F32, H]),
        "Vevuvez_Geometry_inflate_normals": (I32, [H, F32, I32, H]),
        "Vevuvez_Geometry_sharpen_normals": (I32, [H, F32, I32, H]),
        "Vevuvez_Geometry_flip_normals": (I32, [H, H]),
        "Vevuvez_Geometry_orient_normals": (I32, [H, F32, F32, F32, F32, H]),
        "Vevuvez_Geometry_planar_normals": (I32, [H, F32, F32, F32, F32, H]),
        "Vevuvez_Geometry_spherify_normals": (I32, [H, F32, F32, F32, I32, F32, H]),
        "Vevuvez_Geometry_cylindrify_normals": (I32, [H, F32, F32, F32, F32, F32, F32, I32, F32, H]),
        "Vevuvez_Geometry_blur_colors": (I32, [H, I32, F32, H]),
        "Vevuvez_Geometry_blur_attribute": (I32, [H, I32, I32, F32, I32, H]),
    }
    return sf_ctypes.load(sig)


class NormalOps(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def sphere(self):
        g = self.lib.Vevuvez_Geometry_create_sphere(1.0, 12, 16)
        self.assertTrue(g)
        self.addCleanup(self.lib.Duvezaz_uravovu_didoradu, g)
        return g

    def selection(self, ids):
        a = np.asarray(ids, dtype=np.int32)
        h = self.lib.Vevuvez_IntArray_from_zw(a.ctypes.data_as(PI), len(a))
        self.assertTrue(h)
        self.addCleanup(self.lib.Vevuvez_release_int_array, h)
        return h

    def normals(self, g):
        h = self.lib.Vevuvez_Geometry_copy_vertex_normals(g)
        self.assertTrue(h)
        n = self.lib.Vevuvez_VectorArray_len(h)
        xyz = [np.zeros(n, dtype=np.float32) for _ in range(3)]
        self.assertEqual(self.lib.Vevuvez_VectorArray_to_zw_soa(h, *[a.ctypes.data_as(PF) for a in xyz], n), 1)
        self.lib.Vevuvez_release_vector_array(h)
        return np.stack(xyz, axis=1)

    def calls(self):
        L = self.lib
        return [
            ("compute", lambda g, s: L.Vevuvez_Geometry_compute_normals(g)),
            ("soften", lambda g, s: L.Vevuvez_Geometry_soften_normals(g, s)),
            ("reset", lambda g, s: L.Vevuvez_Geometry_reset_normals(g, s)),
            ("harden", lambda g, s: L.Vevuvez_Geometry_harden_normals(g, s)),
            ("angle", lambda g, s: L.Vevuvez_Geometry_set_normals_angle(g, 30.0, s)),
            ("face_weighted", lambda g, s: L.Vevuvez_Geometry_face_weighted_normals(g, 0.1, 180.0, 0, s)),
            ("bounded", lambda g, s: L.Vevuvez_Geometry_bounded_normals(g, 0, 0.0, 1.0, s)),
            ("blur", lambda g, s: L.Vevuvez_Geometry_blur_normals(g, 2, 0.5, s)),
            ("inflate", lambda g, s: L.Vevuvez_Geometry_inflate_normals(g, 0.5, 2, s)),
            ("sharpen", lambda g, s: L.Vevuvez_Geometry_sharpen_normals(g, 0.5, 2, s)),
            ("flip", lambda g, s: L.Vevuvez_Geometry_flip_normals(g, s)),
            ("orient", lambda g, s: L.Vevuvez_Geometry_orient_normals(g, 0.0, 90.0, 0.0, 1.0, s)),
            ("planar", lambda g, s: L.Vevuvez_Geometry_planar_normals(g, 0.0, 0.0, 0.0, 1.0, s)),
            ("spherify", lambda g, s: L.Vevuvez_Geometry_spherify_normals(g, 0.0, 0.0, 0.0, 1, 1.0, s)),
            ("cylindrify", lambda g, s: L.Vevuvez_Geometry_cylindrify_normals(g, 0.0, 1.0, 0.0, 0.0, 0.0, 0.0, 0,
                                                                            1.0, s)),
        ]

    def test_every_export_runs_and_null_gives_zero(self):
        self.assertEqual(len(self.calls()), 15)
        for name, call in self.calls():
            with self.subTest(name):
                g = self.sphere()
                self.assertEqual(call(g, None), 1)
                n = self.normals(g)
                self.assertTrue(np.all(np.isfinite(n)))
                self.assertTrue(np.allclose(np.linalg.norm(n, axis=1), 1.0, atol=1e-5), name)
                self.assertEqual(call(None, None), 0)

    def test_selected_points_only(self):
        for name, call in self.calls():
            if name == "compute":
                continue
            with self.subTest(name):
                g = self.sphere()
                self.lib.Vevuvez_Geometry_set_normals(g, 1, 0.0, 0)
                before = self.normals(g)
                self.assertEqual(call(g, self.selection([3, 7])), 1)
                after = self.normals(g)
                keep = np.ones(len(before), dtype=bool)
                keep[[3, 7]] = False
                np.testing.assert_array_equal(after[keep], before[keep])
                # An empty selection changes nothing at all.
                self.assertEqual(call(g, self.selection([])), 1)
                np.testing.assert_array_equal(self.normals(g), after)

    def test_values(self):
        L = self.lib
        g = self.sphere()
        L.Vevuvez_Geometry_compute_normals(g)
        smooth = self.normals(g)
        L.Vevuvez_Geometry_flip_normals(g, None)
        np.testing.assert_array_equal(self.normals(g), -smooth)
        L.Vevuvez_Geometry_flip_normals(g, None)
        np.testing.assert_array_equal(self.normals(g), smooth)
        L.Vevuvez_Geometry_planar_normals(g, 0.0, 0.0, 0.0, 1.0, None)
        np.testing.assert_allclose(self.normals(g), np.tile([0.0, 1.0, 0.0], (len(smooth), 1)), atol=1e-6)
        # Turned by 90 degrees about y: +y stays +y.
        L.Vevuvez_Geometry_orient_normals(g, 0.0, 90.0, 0.0, 1.0, None)
        np.testing.assert_allclose(self.normals(g), np.tile([0.0, 1.0, 0.0], (len(smooth), 1)), atol=1e-6)
        # Sharpen 3 is sharpen 2.
        a, b = self.sphere(), self.sphere()
        L.Vevuvez_Geometry_sharpen_normals(a, 3.0, 1, None)
        L.Vevuvez_Geometry_sharpen_normals(b, 2.0, 1, None)
        np.testing.assert_array_equal(self.normals(a), self.normals(b))
        # The cube's corners under face-weighted normals.
        c = L.Vevuvez_Geometry_create()
        self.addCleanup(L.Duvezaz_uravovu_didoradu, c)
        points = [(x, y, z) for z in (-1, 1) for y in (-1, 1) for x in (-1, 1)]
        for p in points:
            L.Vevuvez_Geometry_add_point(c, *p)
        for q in [(0, 2, 3, 1), (4, 5, 7, 6), (0, 1, 5, 4), (2, 6, 7, 3), (0, 4, 6, 2), (1, 3, 7, 5)]:
            L.Vevuvez_Geometry_add_quad(c, *q)
        self.assertEqual(L.Vevuvez_Geometry_face_weighted_normals(c, 0.0, 180.0, 0, None), 1)
        np.testing.assert_allclose(self.normals(c), np.asarray(points) / math.sqrt(3.0), atol=1e-6)

    def test_blur_exports(self):
        L = self.lib
        g = self.sphere()
        self.assertEqual(L.Vevuvez_Geometry_blur_colors(g, 2, 0.5, None), 1)
        self.assertEqual(L.Vevuvez_Geometry_blur_colors(None, 2, 0.5, None), 0)
        for code in (0, 1, 2, 3):
            with self.subTest(code):
                L.Vevuvez_Geometry_compute_normals(g)
                self.assertEqual(L.Vevuvez_Geometry_blur_attribute(g, code, 1, 0.5, 0, None), 1)
        self.assertEqual(L.Vevuvez_Geometry_blur_attribute(None, 0, 1, 0.5, 0, None), 0)


if __name__ == "__main__":
    unittest.main()
