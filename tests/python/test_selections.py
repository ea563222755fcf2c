"""Selections and transforms as the scripting layer calls them: lists come
back as new int arrays, bit filters as bit arrays, the list transforms take
degrees and move a shared point once."""
import ctypes
import math
import unittest

import sf_ctypes
from sf_ctypes import H, U64, I32, F32

PI = ctypes.POINTER(I32)
XFORM_ARGS = [F32] * 9


def load():
    sig = {
        "Vevuvez_Geometry_create": (H, []),
        "Duvezaz_uravovu_didoradu": (None, [H]),
        "Vevuvez_Geometry_add_point": (I32, [H, F32, F32, F32]),
        "Vevuvez_Geometry_add_quad": (I32, [H, I32, I32, I32, I32]),
        "Vevuvez_Geometry_write_positions_xyz": (I32, [H, ctypes.POINTER(F32), U64]),
        "Vevuvez_IntArray_from_buffer": (H, [PI, U64]),
        "Vevuvez_IntArray_len": (U64, [H]),
        "Vevuvez_IntArray_to_zw": (I32, [H, PI, U64]),
        "Vevuvez_release_int_array": (None, [H]),
        "Vevuvez_BitArray_len": (U64, [H]),
        "Vevuvez_BitArray_count": (I32, [H]),
        "Vevuvez_release_bit_array": (None, [H]),
        "Vevuvez_Geometry_boundary_faces": (H, [H]),
        "Vevuvez_Geometry_expand_faces": (H, [H, H, I32]),
        "Vevuvez_Geometry_invert": (H, [H, I32, H]),
        "Vevuvez_Geometry_filter_faces_index": (H, [H, I32, I32]),
        "Vevuvez_Geometry_filter_boundary": (H, [H, I32]),
        "Vevuvez_Geometry_xform": (I32, [H] + XFORM_ARGS),
        "Vevuvez_Geometry_xform_faces": (I32, [H, H] + XFORM_ARGS),
    }
    return sf_ctypes.load(sig)


class Selections(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def grid(self, n):
        """n x n unit quads on z = 0, points row by row."""
        g = self.lib.Vevuvez_Geometry_create()
        self.addCleanup(self.lib.Duvezaz_uravovu_didoradu, g)
        for j in range(n + 1):
            for i in range(n + 1):
                self.lib.Vevuvez_Geometry_add_point(g, i, j, 0)
        for j in range(n):
            for i in range(n):
                a = j * (n + 1) + i
                self.lib.Vevuvez_Geometry_add_quad(g, a, a + 1, a + n + 2, a + n + 1)
        return g

    def ints(self, values):
        arr = (I32 * len(values))(*values)
        h = self.lib.Vevuvez_IntArray_from_buffer(arr, len(values))
        self.addCleanup(self.lib.Vevuvez_release_int_array, h)
        return h

    def take(self, h):
        self.assertTrue(h)
        n = self.lib.Vevuvez_IntArray_len(h)
        out = (I32 * max(n, 1))()
        if n:
            self.assertEqual(self.lib.Vevuvez_IntArray_to_zw(h, out, n), 1)
        self.lib.Vevuvez_release_int_array(h)
        return list(out[:n])

    def positions(self, g, n):
        out = (F32 * (3 * n))()
        self.assertEqual(self.lib.Vevuvez_Geometry_write_positions_xyz(g, out, n), 1)
        return [tuple(out[3 * i:3 * i + 3]) for i in range(n)]

    def test_lists_growth_and_complement(self):
        g = self.grid(3)
        self.assertEqual(self.take(self.lib.Vevuvez_Geometry_boundary_faces(g)), [0, 1, 2, 3, 5, 6, 7, 8])
        self.assertEqual(self.take(self.lib.Vevuvez_Geometry_expand_faces(g, self.ints([4]), 1)), [1, 3, 4, 5, 7])
        self.assertEqual(self.take(self.lib.Vevuvez_Geometry_invert(g, 2, self.ints([0, 0, 99]))), list(range(1, 9)))
        self.assertEqual(self.take(self.lib.Vevuvez_Geometry_filter_faces_index(g, 5, 2)), [5])
        self.assertIsNone(self.lib.Vevuvez_Geometry_invert(g, 2, None))

    def test_bit_filter(self):
        g = self.grid(2)
        bits = self.lib.Vevuvez_Geometry_filter_boundary(g, 2)
        self.assertTrue(bits)
        self.assertEqual(self.lib.Vevuvez_BitArray_len(bits), 9)
        self.assertEqual(self.lib.Vevuvez_BitArray_count(bits), 8)
        self.lib.Vevuvez_release_bit_array(bits)

    def test_transforms_take_radians_whole_and_degrees_listed(self):
        g = self.grid(1)
        self.assertEqual(self.lib.Vevuvez_Geometry_xform(g, 0, 0, 0, 0, 0, math.pi / 2, 1, 1, 1), 1)
        x, y, _ = self.positions(g, 4)[1]  # (1, 0) turned a quarter
        self.assertAlmostEqual(x, 0.0, places=6)
        self.assertAlmostEqual(y, 1.0, places=6)
        h = self.grid(2)
        # Faces 0 and 1 share points 1 and 4; everything listed moves once.
        self.assertEqual(self.lib.Vevuvez_Geometry_xform_faces(h, self.ints([0, 1, 0]), 0, 0, 1, 0, 0, 90, 1, 1, 1), 1)
        p = self.positions(h, 9)
        self.assertAlmostEqual(p[1][0], 0.0, places=5)
        self.assertAlmostEqual(p[1][1], 1.0, places=5)
        self.assertEqual(p[4][2], 1.0)
        self.assertEqual(p[6], (0.0, 2.0, 0.0))  # not on the listed faces


if __name__ == "__main__":
    unittest.main()
