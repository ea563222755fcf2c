"""The slice and the mirror cut through ctypes: the options record as the
caller declares it, NULL handling, the 0/1 rules of the export, and the
mirror's plane through the world origin."""
import ctypes
import unittest

import sf_ctypes
from sf_ctypes import H, U64, I32, F32


class SliceOptions(ctypes.Structure):
    _fields_ = [
        ("multi_plane", ctypes.c_int32),
        ("offset_min", ctypes.c_float),
        ("offset_max", ctypes.c_float),
        ("plane_count_min", ctypes.c_int32),
        ("plane_count_max", ctypes.c_int32),
        ("seed", ctypes.c_uint32),
        ("normal", ctypes.c_float * 3),
        ("position", ctypes.c_float),
        ("keep_positive", ctypes.c_int32),
        ("cap", ctypes.c_int32),
        ("triangulate", ctypes.c_int32),
        ("weld_distance", ctypes.c_float),
        ("plane_epsilon", ctypes.c_float),
        ("normals_mode", ctypes.c_int32),
        ("cap_detail", ctypes.c_int32),
    ]


def defaults():
    o = SliceOptions()
    o.offset_min, o.offset_max = 0.55, 0.9
    o.plane_count_min, o.plane_count_max, o.seed = 8, 14, 1337
    o.normal[:] = [1, 0, 0]
    o.position, o.keep_positive, o.cap, o.triangulate = 0.5, 1, 1, 1
    o.weld_distance, o.plane_epsilon, o.cap_detail = 1e-5, 1e-6, -1
    return o


def load():
    sig = {
        "Vevuvez_Geometry_create": (H, []),
        "Vevuvez_Geometry_add_point": (I32, [H, F32, F32, F32]),
        "Vevuvez_Geometry_add_face": (I32, [H, ctypes.POINTER(I32), U64]),
        "Vevuvez_Geometry_face_count": (U64, [H]),
        "Vevuvez_Geometry_point_count": (U64, [H]),
        "Vevuvez_Geometry_hash": (U64, [H]),
        "Vevuvez_Geometry_write_positions_xyz": (I32, [H, ctypes.POINTER(F32), U64]),
        "Vevuvez_Geometry_slice": (H, [H, ctypes.POINTER(SliceOptions)]),
        "Vevuvez_Geometry_mirror_cut": (H, [H, F32, F32, F32, F32, I32, I32, I32, I32, F32]),
        "Duvezaz_uravovu_didoradu": (None, [H]),
    }
    return sf_ctypes.load(sig)


POINTS = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]
FACES = [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)]


class SliceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def setUp(self):
        lib = self.lib
        self.g = lib.Vevuvez_Geometry_create()
        for p in POINTS:
            lib.Vevuvez_Geometry_add_point(self.g, p[0] + 2, p[1], p[2])  # x in [2, 3]
        for f in FACES:
            lib.Vevuvez_Geometry_add_face(self.g, (I32 * len(f))(*f), len(f))
        self.handles = []

    def tearDown(self):
        for h in self.handles:
            self.lib.Duvezaz_uravovu_didoradu(h)
        self.lib.Duvezaz_uravovu_didoradu(self.g)

    def keep(self, h):
        self.assertTrue(h)
        self.handles.append(h)
        return h

    def x_range(self, h):
        n = self.lib.Vevuvez_Geometry_point_count(h)
        buf = (F32 * (3 * n))()
        self.assertEqual(self.lib.Vevuvez_Geometry_write_positions_xyz(h, buf, n), 1)
        xs = buf[0::3]
        return min(xs), max(xs)

    def test_record_layout(self):
        self.assertEqual(ctypes.sizeof(SliceOptions), 68)
        self.assertEqual(SliceOptions.normal.offset, 24)
        self.assertEqual(SliceOptions.cap_detail.offset, 64)

    def test_null_handle_gives_null(self):
        self.assertIsNone(self.lib.Vevuvez_Geometry_slice(None, None))
        self.assertIsNone(self.lib.Vevuvez_Geometry_mirror_cut(None, 1, 0, 0, 0.5, 1, 1, 1, 1, 1e-5))

    def test_defaults_keep_the_upper_half_and_leave_the_input(self):
        lib = self.lib
        before = lib.Vevuvez_Geometry_hash(self.g)
        out = self.keep(lib.Vevuvez_Geometry_slice(self.g, None))
        lo, hi = self.x_range(out)
        self.assertAlmostEqual(lo, 2.5, places=6)
        self.assertAlmostEqual(hi, 3.0, places=6)
        self.assertEqual(lib.Vevuvez_Geometry_hash(self.g), before)
        same = self.keep(lib.Vevuvez_Geometry_slice(self.g, ctypes.byref(defaults())))
        self.assertEqual(lib.Vevuvez_Geometry_hash(same), lib.Vevuvez_Geometry_hash(out))

    def test_flags_read_as_zero_or_one(self):
        lib = self.lib
        ref = self.keep(lib.Vevuvez_Geometry_slice(self.g, None))
        o = defaults()
        o.multi_plane = 2  # not exactly 1: the one-plane slice
        o.keep_positive = 5  # non-zero: 1
        o.cap = 7
        out = self.keep(lib.Vevuvez_Geometry_slice(self.g, ctypes.byref(o)))
        self.assertEqual(lib.Vevuvez_Geometry_hash(out), lib.Vevuvez_Geometry_hash(ref))

    def test_mirror_without_relative_uses_the_world_origin(self):
        lib = self.lib
        out = self.keep(lib.Vevuvez_Geometry_mirror_cut(self.g, 1, 0, 0, 0.9, 0, 1, 1, 1, 1e-5))
        lo, hi = self.x_range(out)
        self.assertAlmostEqual(lo, -3.0, places=6)
        self.assertAlmostEqual(hi, 3.0, places=6)
        # Relative: about the middle, x = 2.5.
        rel = self.keep(lib.Vevuvez_Geometry_mirror_cut(self.g, 1, 0, 0, 0.5, 1, 1, 1, 1, 1e-5))
        lo, hi = self.x_range(rel)
        self.assertAlmostEqual(lo, 2.0, places=6)
        self.assertAlmostEqual(hi, 3.0, places=6)


if __name__ == "__main__":
    unittest.main()
