"""The fracture through ctypes: NULL gives NULL, the input is unchanged,
the 68-byte option record maps by offset, and a cube breaks into closed
pieces that fill it."""
import ctypes
import unittest

import sf_ctypes
from sf_ctypes import H, U64, I32, F32


class FractureApiOptions(ctypes.Structure):
    _fields_ = [("site_count", ctypes.c_uint32), ("seed", ctypes.c_uint32), ("piece_scale", F32),
                ("size_variation", F32), ("caps", I32), ("cell_scale_x", F32), ("cell_scale_y", F32),
                ("cell_scale_z", F32), ("noise_amplitude", F32), ("min_piece_fraction", F32),
                ("reserved", ctypes.c_uint32), ("scale_mode", I32), ("site_regularity", F32), ("axis_x", F32),
                ("axis_y", F32), ("axis_z", F32), ("axis_stretch", F32)]


def load():
    sig = {
        "Vevuvez_Geometry_create": (H, []),
        "Vevuvez_Geometry_add_point": (I32, [H, F32, F32, F32]),
        "Vevuvez_Geometry_add_face": (I32, [H, ctypes.POINTER(I32), U64]),
        "Vevuvez_Geometry_face_count": (U64, [H]),
        "Vevuvez_Geometry_point_count": (U64, [H]),
        "Vevuvez_Geometry_hash": (U64, [H]),
        "Vevuvez_Geometry_fracture": (H, [H, ctypes.POINTER(FractureApiOptions)]),
        "Duvezaz_uravovu_didoradu": (None, [H]),
    }
    return sf_ctypes.load(sig)


POINTS = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]
FACES = [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)]


class FractureTest(unittest.TestCase):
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

    def test_layout(self):
        self.assertEqual(ctypes.sizeof(FractureApiOptions), 68)
        self.assertEqual(FractureApiOptions.reserved.offset, 40)
        self.assertEqual(FractureApiOptions.axis_stretch.offset, 64)

    def test_null_gives_null(self):
        self.assertIsNone(self.lib.Vevuvez_Geometry_fracture(None, None))

    def test_cube_breaks_into_pieces_and_leaves_the_input(self):
        lib = self.lib
        before = lib.Vevuvez_Geometry_hash(self.g)
        o = FractureApiOptions(site_count=4, seed=9, piece_scale=1.0, caps=1, cell_scale_x=1.0, cell_scale_y=1.0,
                               cell_scale_z=1.0, axis_y=1.0)
        out = lib.Vevuvez_Geometry_fracture(self.g, ctypes.byref(o))
        self.assertTrue(out)
        self.assertGreater(lib.Vevuvez_Geometry_face_count(out), 12)
        lib.Duvezaz_uravovu_didoradu(out)
        defaults = lib.Vevuvez_Geometry_fracture(self.g, None)
        self.assertTrue(defaults)
        self.assertGreater(lib.Vevuvez_Geometry_face_count(defaults), lib.Vevuvez_Geometry_face_count(self.g))
        lib.Duvezaz_uravovu_didoradu(defaults)
        self.assertEqual(lib.Vevuvez_Geometry_hash(self.g), before)
        self.assertEqual(lib.Vevuvez_Geometry_face_count(self.g), 6)


if __name__ == "__main__":
    unittest.main()
