"""The boolean export through ctypes, as the scripting layer calls it:
cube pairs against closed-form volumes, the operation clamp, NULL operands
and the empty mesh of a failed boolean."""
import ctypes
import math
import unittest

import numpy as np

from sf_ctypes import F32, H, I32, U64, load


class BooleanApiOptions(ctypes.Structure):
    _fields_ = [("recompute_normals", I32), ("spare_flag_a", I32), ("spare_flag_b", I32), ("tolerance", F32)]


lib = load({
    "Vevuvez_Geometry_create": (H, []),
    "Duvezaz_uravovu_didoradu": (None, [H]),
    "Vevuvez_Geometry_add_point": (I32, [H, F32, F32, F32]),
    "Vevuvez_Geometry_add_face": (I32, [H, ctypes.POINTER(I32), U64]),
    "Vevuvez_Geometry_point_count": (U64, [H]),
    "Vevuvez_Geometry_face_count": (U64, [H]),
    "Vevuvez_Geometry_corner_count": (U64, [H]),
    "Vevuvez_Geometry_write_positions_xyz": (I32, [H, ctypes.POINTER(F32), U64]),
    "Vevuvez_Geometry_write_face_offsets": (I32, [H, ctypes.POINTER(I32), U64]),
    "Vevuvez_Geometry_write_corner_indices": (I32, [H, ctypes.POINTER(I32), U64]),
    "Ridazed_Ozovivuv_odozude": (H, [H, H, I32, ctypes.POINTER(BooleanApiOptions)]),
})


def box(lo, hi):
    """An outward-wound box as a Geometry handle."""
    g = lib.Vevuvez_Geometry_create()
    for z in (lo[2], hi[2]):
        for x, y in ((lo[0], lo[1]), (hi[0], lo[1]), (hi[0], hi[1]), (lo[0], hi[1])):
            lib.Vevuvez_Geometry_add_point(g, x, y, z)
    for f in ((0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)):
        arr = (I32 * 4)(*f)
        lib.Vevuvez_Geometry_add_face(g, arr, 4)
    return g


def read(g):
    n, k, f = (lib.Vevuvez_Geometry_point_count(g), lib.Vevuvez_Geometry_corner_count(g),
               lib.Vevuvez_Geometry_face_count(g))
    pts = (F32 * (3 * n))()
    corners = (I32 * k)()
    offsets = (I32 * (f + 1))()
    if n:
        lib.Vevuvez_Geometry_write_positions_xyz(g, pts, n)
    if k:
        lib.Vevuvez_Geometry_write_corner_indices(g, corners, k)
    lib.Vevuvez_Geometry_write_face_offsets(g, offsets, f + 1)
    return np.array(pts, dtype=np.float64).reshape(-1, 3), list(corners), list(offsets)


def volume(g):
    """Signed volume by the divergence theorem over a fan of each face, in double."""
    p, corners, offsets = read(g)
    v = 0.0
    for a in range(len(offsets) - 1):
        ring = corners[offsets[a]:offsets[a + 1]]
        for j in range(1, len(ring) - 1):
            v += np.dot(p[ring[0]], np.cross(p[ring[j]], p[ring[j + 1]])) / 6.0
    return v


def open_edges(g):
    _, corners, offsets = read(g)
    count = {}
    for a in range(len(offsets) - 1):
        ring = corners[offsets[a]:offsets[a + 1]]
        for j in range(len(ring)):
            e = (ring[j], ring[(j + 1) % len(ring)])
            count[e] = count.get(e, 0) + 1
    return sum(1 for (a, b), c in count.items() if count.get((b, a), 0) != c)


class BooleanExport(unittest.TestCase):
    def setUp(self):
        self.a = box((0, 0, 0), (2, 2, 2))
        self.b = box((1, 1, 1), (3, 3, 3))
        self.handles = [self.a, self.b]

    def tearDown(self):
        for h in self.handles:
            lib.Duvezaz_uravovu_didoradu(h)

    def run_op(self, op, options=None):
        out = lib.Ridazed_Ozovivuv_odozude(self.a, self.b, op, options)
        self.assertIsNotNone(out)
        self.handles.append(out)
        return out

    def test_box_pairs_match_closed_form_volumes(self):
        # (name, a, b, volumes of union, difference, intersection)
        table = (
            ("overlapping", ((0, 0, 0), (2, 2, 2)), ((1, 1, 1), (3, 3, 3)), (15, 7, 1)),
            ("nested", ((0, 0, 0), (3, 3, 3)), ((1, 1, 1), (2, 2, 2)), (27, 26, 1)),
            ("disjoint", ((0, 0, 0), (1, 1, 1)), ((2, 2, 2), (3, 3, 3)), (2, 1, 0)),
            ("face to face", ((0, 0, 0), (1, 1, 1)), ((1, 0, 0), (2, 1, 1)), (2, 1, 0)),
            ("floor shared", ((0, 0, 0), (2, 2, 2)), ((0.5, 0.5, 0), (1.5, 1.5, 1)), (8, 7, 1)),
            ("touching at a vertex", ((0, 0, 0), (1, 1, 1)), ((1, 1, 1), (2, 2, 2)), (2, 1, 0)),
            ("itself", ((0, 0, 0), (1, 1, 1)), ((0, 0, 0), (1, 1, 1)), (1, 0, 1)),
        )
        for name, lo_hi_a, lo_hi_b, volumes in table:
            a, b = box(*lo_hi_a), box(*lo_hi_b)
            self.handles += [a, b]
            for op, want in enumerate(volumes):
                out = lib.Ridazed_Ozovivuv_odozude(a, b, op, None)
                self.assertTrue(out)
                self.handles.append(out)
                self.assertAlmostEqual(volume(out), want, places=5, msg=f"{name} operation {op}")
                self.assertEqual(open_edges(out), 0, f"{name} operation {op}")

    def test_operation_is_clamped(self):
        self.assertAlmostEqual(volume(self.run_op(-7)), 15.0, places=5)
        self.assertAlmostEqual(volume(self.run_op(9)), 1.0, places=5)

    def test_options_record_is_read(self):
        opts = BooleanApiOptions(0, 1, 0, 0.0)
        self.assertAlmostEqual(volume(self.run_op(0, ctypes.byref(opts))), 15.0, places=5)

    def test_null_operand_gives_null(self):
        self.assertFalse(lib.Ridazed_Ozovivuv_odozude(None, self.b, 0, None))
        self.assertFalse(lib.Ridazed_Ozovivuv_odozude(self.a, None, 0, None))

    def test_failed_boolean_gives_an_empty_mesh(self):
        bad = lib.Vevuvez_Geometry_create()
        self.handles.append(bad)
        for x, y in ((0, 0), (1, 0), (math.inf, 1)):
            lib.Vevuvez_Geometry_add_point(bad, x, y, 0)
        lib.Vevuvez_Geometry_add_face(bad, (I32 * 3)(0, 1, 2), 3)
        out = lib.Ridazed_Ozovivuv_odozude(self.a, bad, 0, None)
        self.assertTrue(out)
        self.handles.append(out)
        self.assertEqual(lib.Vevuvez_Geometry_point_count(out), 0)
        self.assertEqual(lib.Vevuvez_Geometry_face_count(out), 0)


if __name__ == "__main__":
    unittest.main()
