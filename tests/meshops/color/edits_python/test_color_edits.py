"""Colour edits and random colours through ctypes, as the scripting layer
calls them: colours copied in and out through VectorArray handles, an edit
chain checked against numpy, point lists walked entry by entry, and random
colours equal for a subset and a full recolour."""
import ctypes
import unittest

import numpy as np

import sf_ctypes
from sf_ctypes import H, U64, I32, F32

PF = ctypes.POINTER(F32)
PI = ctypes.POINTER(I32)
U32 = ctypes.c_uint32

EDITS = {
    "Vevuvez_Geometry_set_colors": [F32, F32, F32, H],
    "Vevuvez_Geometry_adjust_brightness": [F32, H],
    "Vevuvez_Geometry_adjust_contrast": [F32, H],
    "Vevuvez_Geometry_adjust_saturation": [F32, H],
    "Vevuvez_Geometry_clamp_colors": [F32] * 6 + [H],
    "Vevuvez_Geometry_interpolate_colors": [F32] * 6 + [H],
    "Vevuvez_Geometry_remap_colors": [F32] * 12 + [H],
    "Vevuvez_Geometry_blend_colors": [F32, F32, F32, I32, F32, H],
}


def load():
    sig = {
        "Vevuvez_Geometry_create": (H, []),
        "Duvezaz_uravovu_didoradu": (None, [H]),
        "Vevuvez_Geometry_add_point": (I32, [H, F32, F32, F32]),
        "Vevuvez_Geometry_add_tri": (I32, [H, I32, I32, I32]),
        "Vevuvez_IntArray_from_buffer": (H, [PI, U64]),
        "Vevuvez_release_int_array": (None, [H]),
        "Vevuvez_VectorArray_from_zw_soa": (H, [PF, PF, PF, U64]),
        "Vevuvez_VectorArray_to_zw_soa": (I32, [H, PF, PF, PF, U64]),
        "Vevuvez_VectorArray_len": (U64, [H]),
        "Vevuvez_release_vector_array": (None, [H]),
        "Vevuvez_Geometry_clear_colors": (I32, [H]),
        "Vevuvez_Geometry_set_vertex_colors": (I32, [H, H]),
        "Vevuvez_Geometry_copy_vertex_colors": (H, [H]),
        "Vevuvez_Geometry_random_hsv_colors": (I32, [H, U32, H]),
    }
    for name, args in EDITS.items():
        sig[name] = (I32, [H] + args)
    return sf_ctypes.load(sig)


class ColorEdits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def mesh(self, n=12):
        """A fan of n - 2 triangles over n points."""
        lib = self.lib
        g = lib.Vevuvez_Geometry_create()
        self.addCleanup(lib.Duvezaz_uravovu_didoradu, g)
        for i in range(n):
            lib.Vevuvez_Geometry_add_point(g, float(np.cos(i)), float(np.sin(i)), 0.0)
        for i in range(1, n - 1):
            lib.Vevuvez_Geometry_add_tri(g, 0, i, i + 1)
        return g

    def ints(self, values):
        buf = np.array(values, np.int32)
        h = self.lib.Vevuvez_IntArray_from_buffer(buf.ctypes.data_as(PI), len(values))
        self.addCleanup(self.lib.Vevuvez_release_int_array, h)
        return h

    def put(self, g, rgb):
        cols = [np.ascontiguousarray(rgb[:, k], np.float32) for k in range(3)]
        a = self.lib.Vevuvez_VectorArray_from_zw_soa(*(c.ctypes.data_as(PF) for c in cols), len(rgb))
        self.addCleanup(self.lib.Vevuvez_release_vector_array, a)
        return self.lib.Vevuvez_Geometry_set_vertex_colors(g, a)

    def get(self, g):
        a = self.lib.Vevuvez_Geometry_copy_vertex_colors(g)
        self.assertTrue(a)
        n = self.lib.Vevuvez_VectorArray_len(a)
        out = [np.zeros(max(n, 1), np.float32) for _ in range(3)]
        self.assertEqual(self.lib.Vevuvez_VectorArray_to_zw_soa(a, *(o.ctypes.data_as(PF) for o in out), n), 1)
        self.lib.Vevuvez_release_vector_array(a)
        return np.stack([o[:n] for o in out], axis=1)

    def test_an_edit_chain_matches_numpy(self):
        rng = np.random.default_rng(3)
        start = rng.random((12, 3), dtype=np.float32)
        g = self.mesh()
        self.assertEqual(self.put(g, start), 1)
        lib = self.lib
        self.assertEqual(lib.Vevuvez_Geometry_adjust_contrast(g, 1.5, None), 1)
        want = np.clip((start - np.float32(0.5)) * np.float32(1.5) + np.float32(0.5), 0, 1)
        # Point 3 twice, point 40 and -1 skipped.
        self.assertEqual(lib.Vevuvez_Geometry_adjust_brightness(g, -0.2, self.ints([3, 40, 3, -1])), 1)
        want[3] = np.clip(np.clip(want[3] - np.float32(0.2), 0, 1) - np.float32(0.2), 0, 1)
        self.assertEqual(lib.Vevuvez_Geometry_blend_colors(g, 0.2, 0.4, 0.6, 1, 0.5, None), 1)
        s = np.array([0.2, 0.4, 0.6], np.float32)
        want = want + (want * s - want) * np.float32(0.5)
        np.testing.assert_allclose(self.get(g), want, atol=1e-6)

    def test_every_edit_takes_a_null_mesh_and_an_empty_list(self):
        args = {name: [0.5] * (len(a) - 1) for name, a in EDITS.items()}
        args["Vevuvez_Geometry_blend_colors"] = [0.5, 0.5, 0.5, 3, 0.5]
        g = self.mesh()
        start = np.linspace(0, 1, 36, dtype=np.float32).reshape(12, 3)
        self.put(g, start)
        for name, a in args.items():
            with self.subTest(name=name):
                self.assertEqual(getattr(self.lib, name)(None, *a, None), 0)
                self.assertEqual(getattr(self.lib, name)(g, *a, self.ints([])), 1)
                np.testing.assert_array_equal(self.get(g), start)

    def test_copy_in_needs_one_colour_per_point_and_clear_reads_black(self):
        g = self.mesh()
        self.assertEqual(self.put(g, np.full((11, 3), 0.3, np.float32)), 0)
        np.testing.assert_array_equal(self.get(g), np.zeros((12, 3), np.float32))
        self.assertEqual(self.put(g, np.full((12, 3), 1.7, np.float32)), 1)  # not clamped
        np.testing.assert_array_equal(self.get(g), np.full((12, 3), 1.7, np.float32))
        self.assertEqual(self.lib.Vevuvez_Geometry_clear_colors(g), 1)
        np.testing.assert_array_equal(self.get(g), np.zeros((12, 3), np.float32))
        self.assertFalse(self.lib.Vevuvez_Geometry_copy_vertex_colors(None))

    def test_random_colours_of_a_subset_match_a_full_recolour(self):
        full, part = self.mesh(), self.mesh()
        self.assertEqual(self.lib.Vevuvez_Geometry_random_hsv_colors(full, 0xFFFFFFFF, None), 1)
        self.assertEqual(self.lib.Vevuvez_Geometry_random_hsv_colors(part, 0xFFFFFFFF, self.ints([2, 7])), 1)
        a, b = self.get(full), self.get(part)
        np.testing.assert_array_equal(b[[2, 7]], a[[2, 7]])
        np.testing.assert_array_equal(np.delete(b, [2, 7], axis=0), np.ones((10, 3), np.float32))
        self.assertEqual(self.lib.Vevuvez_Geometry_random_hsv_colors(None, 1, None), 0)


if __name__ == "__main__":
    unittest.main()
