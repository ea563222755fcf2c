"""The planar cut through ctypes: NULL gives NULL, the input is unchanged,
and the default cut of a closed cube keeps two capped halves."""
import ctypes
import unittest

import sf_ctypes
from sf_ctypes import H, U64, I32, F32


def load():
    sig = {
        "Vevuvez_Geometry_create": (H, []),
        "Vevuvez_Geometry_add_point": (I32, [H, F32, F32, F32]),
        "Vevuvez_Geometry_add_face": (I32, [H, ctypes.POINTER(I32), U64]),
        "Vevuvez_Geometry_face_count": (U64, [H]),
        "Vevuvez_Geometry_point_count": (U64, [H]),
        "Vevuvez_Geometry_hash": (U64, [H]),
        "Vevuvez_Geometry_planar_cut": (H, [H] + [F32] * 10 + [I32, F32, I32, I32, I32, F32, I32]),
        "Duvezaz_uravovu_didoradu": (None, [H]),
    }
    return sf_ctypes.load(sig)


POINTS = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]
FACES = [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)]


class PlanarCutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def setUp(self):
        lib = self.lib
        self.g = lib.Vevuvez_Geometry_create()
        for p in POINTS:
            lib.Vevuvez_Geometry_add_point(self.g, *p)
        for f in FACES:
            lib.Vevuvez_Geometry_add_face(self.g, (I32 * len(f))(*f), len(f))

    def tearDown(self):
        self.lib.Duvezaz_uravovu_didoradu(self.g)

    def cut(self, h, mode=2, cap=1, gap=0.05, count=1):
        return self.lib.Vevuvez_Geometry_planar_cut(h, 0, 0, 0, 0, 0, 0, 1, 0, 0, gap, count, 0.15, mode, cap, 1,
                                                    0.5, 1)

    def test_null_gives_null(self):
        self.assertIsNone(self.cut(None))

    def test_default_cut_keeps_capped_halves_and_leaves_the_input(self):
        lib = self.lib
        before = lib.Vevuvez_Geometry_hash(self.g)
        out = self.cut(self.g)
        self.assertTrue(out)
        # Each half: the end quad, four sides re-formed as polygons, and a cap
        # fanned over the rim's eight points (four on the cube's edges, four
        # where the sides' triangulation diagonals cross the cut).
        self.assertEqual(lib.Vevuvez_Geometry_face_count(out), 2 * (1 + 4 + 6))
        self.assertEqual(lib.Vevuvez_Geometry_point_count(out), 2 * (4 + 8))
        lib.Duvezaz_uravovu_didoradu(out)
        self.assertEqual(lib.Vevuvez_Geometry_hash(self.g), before)
        self.assertEqual(lib.Vevuvez_Geometry_face_count(self.g), 6)

    def test_slab_of_zero_width_is_an_empty_mesh(self):
        lib = self.lib
        out = self.cut(self.g, mode=3, gap=0.0)
        self.assertTrue(out)
        self.assertEqual(lib.Vevuvez_Geometry_point_count(out), 0)
        lib.Duvezaz_uravovu_didoradu(out)


if __name__ == "__main__":
    unittest.main()
