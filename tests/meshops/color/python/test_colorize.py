"""Colour maps and colour by analysis through ctypes: every export paints
per-point colours in 0..1 and changes the handle's hash, a NULL handle gives
0, a selection limits the points written, and proximity leaves the far end
of a strip at the map's low colour."""
import ctypes
import unittest

import numpy as np

import sf_ctypes
from sf_ctypes import H, U64, I32, F32
from test_geometry_zw import ZwMesh, descriptor

PI = ctypes.POINTER(I32)

EXPORTS = {
    "Vevuvez_Geometry_apply_colormap": ([I32, I32, I32, F32, F32, F32, F32, I32, H], (5, 0, 0, 0, 1, 0, 1, 1)),
    "Vevuvez_Geometry_color_by_ambient_occlusion": ([I32, F32, F32, I32, I32, H], (16, 0, 0, 1, 0)),
    "Vevuvez_Geometry_color_by_thickness": ([F32, F32, I32, F32, I32, F32, I32, I32, H], (0, 0, 1, 0, 1, 1, 0, 0)),
    "Vevuvez_Geometry_color_by_height": ([F32, F32, F32, I32, H], (1, 0, 0, 1)),
    "Vevuvez_Geometry_color_by_position": ([I32, I32, F32, F32, F32, H], (0, 0, 0, 0, 0)),
    "Vevuvez_Geometry_color_by_normal": ([I32, I32, F32, F32, F32, H], (0, 2, 0, 0, 1)),
    "Vevuvez_Geometry_color_by_normals_rgb": ([I32, H], (0,)),
    "Vevuvez_Geometry_color_by_slope": ([F32, F32, F32, H], (0, 0, 1)),
    "Vevuvez_Geometry_color_by_noise": ([I32, I32, F32, F32, I32, F32, I32, H], (2, 1, 1.5, 1, 2, 0, 0)),
    "Vevuvez_Geometry_color_by_proximity": ([F32, I32, F32, I32, H], (2, 0, 0.5, 0)),
    "Vevuvez_Geometry_color_by_curvature": ([F32, I32, I32, I32, F32, F32, I32, I32, H], (1, 0, 2, 1, 0, 0.5, 0, 0)),
    "Vevuvez_Geometry_color_by_concavity": ([F32, I32, I32, F32, F32, I32, H], (1, 1, 0, 0, 0.5, 0)),
    "Vevuvez_Geometry_color_by_convexity": ([F32, I32, I32, F32, F32, I32, H], (1, 0, 0, 0, 0.5, 0)),
    "Vevuvez_Geometry_color_by_bent_normals": ([I32, F32, F32, I32, I32, H], (16, 0, 0, 1, 0)),
    "Vevuvez_Geometry_color_by_noisepoints": ([F32, F32, I32, I32, F32, F32, H], (1.5, 0.5, 1, 0, 0.5, 1)),
}


def load():
    sig = {
        "Vevuvez_Geometry_create": (H, []),
        "Duvezaz_uravovu_didoradu": (None, [H]),
        "Vevuvez_Geometry_add_point": (I32, [H, F32, F32, F32]),
        "Vevuvez_Geometry_add_tri": (I32, [H, I32, I32, I32]),
        "Vevuvez_Geometry_hash": (U64, [H]),
        "Vevuvez_Geometry_to_zw": (I32, [H, ctypes.POINTER(ZwMesh)]),
        "Vevuvez_IntArray_from_buffer": (H, [PI, U64]),
        "Vevuvez_release_int_array": (None, [H]),
    }
    for name, (args, _) in EXPORTS.items():
        sig[name] = (I32, [H] + args)
    return sf_ctypes.load(sig)


class Colorize(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def strip(self, n=8):
        """A strip of n quads (as triangles) along x, facing +z."""
        lib = self.lib
        g = lib.Vevuvez_Geometry_create()
        self.addCleanup(lib.Duvezaz_uravovu_didoradu, g)
        for i in range(n + 1):
            lib.Vevuvez_Geometry_add_point(g, float(i), 0.0, 0.0)
            lib.Vevuvez_Geometry_add_point(g, float(i), 1.0, 0.0)
        for i in range(n):
            a, b = 2 * i, 2 * i + 2
            lib.Vevuvez_Geometry_add_tri(g, a, b, b + 1)
            lib.Vevuvez_Geometry_add_tri(g, a, b + 1, a + 1)
        return g

    def int_array(self, values):
        buf = np.array(values, np.int32)
        h = self.lib.Vevuvez_IntArray_from_buffer(buf.ctypes.data_as(PI), len(values))
        self.addCleanup(self.lib.Vevuvez_release_int_array, h)
        return h

    def colors(self, g):
        first = ZwMesh()
        self.assertEqual(self.lib.Vevuvez_Geometry_to_zw(g, ctypes.byref(first)), 1)
        self.assertEqual(first.has_colors, 1)
        n, c, f = first.point_count, first.corner_count, first.face_count
        bufs = {k: np.zeros(max(n, 1), np.float32) for k in
                ("positions_x", "positions_y", "positions_z", "colors_r", "colors_g", "colors_b", "alpha")}
        bufs["corner_indices"] = np.zeros(max(c, 1), np.int32)
        bufs["face_sizes"] = np.zeros(max(f, 1), np.int32)
        second = descriptor({}, bufs)
        self.assertEqual(self.lib.Vevuvez_Geometry_to_zw(g, ctypes.byref(second)), 1)
        return np.stack([bufs["colors_r"][:n], bufs["colors_g"][:n], bufs["colors_b"][:n]], axis=1)

    def test_every_export_paints_points_and_changes_the_hash(self):
        for name, (_, args) in EXPORTS.items():
            with self.subTest(name=name):
                g = self.strip()
                before = self.lib.Vevuvez_Geometry_hash(g)
                seeds = self.int_array([0]) if name.endswith("proximity") else None
                self.assertEqual(getattr(self.lib, name)(g, *args, seeds), 1)
                rgb = self.colors(g)
                self.assertEqual(rgb.shape, (18, 3))
                self.assertTrue(np.all((rgb >= 0) & (rgb <= 1)))
                self.assertNotEqual(self.lib.Vevuvez_Geometry_hash(g), before)
                self.assertEqual(getattr(self.lib, name)(None, *args, None), 0)

    def test_height_orders_the_points_and_a_selection_limits_them(self):
        g = self.strip()
        self.lib.Vevuvez_Geometry_color_by_height(g, 1, 0, 0, 1, None)
        full = self.colors(g)
        h = self.strip()
        self.lib.Vevuvez_Geometry_color_by_height(h, 1, 0, 0, 1, self.int_array([4, 5, 400]))
        part = self.colors(h)
        np.testing.assert_array_equal(part[[4, 5]], full[[4, 5]])
        mask = np.ones(18, bool)
        mask[[4, 5]] = False
        np.testing.assert_array_equal(part[mask], np.ones((16, 3), np.float32))
        # Both ends of the strip differ; each column of two points agrees.
        self.assertFalse(np.array_equal(full[0], full[16]))
        np.testing.assert_array_equal(full[0::2], full[1::2])

    def test_proximity_far_points_take_the_low_colour(self):
        g = self.strip()
        self.lib.Vevuvez_Geometry_color_by_proximity(g, 2.0, 0, 0.5, 0, self.int_array([0, 0, 99]))
        rgb = self.colors(g)
        np.testing.assert_array_equal(rgb[10], rgb[17])  # both beyond the radius
        self.assertFalse(np.array_equal(rgb[0], rgb[17]))


if __name__ == "__main__":
    unittest.main()
