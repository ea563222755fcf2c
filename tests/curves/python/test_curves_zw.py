"""The curve exchange as the scripting layer drives it: a ZwCurves built in
ctypes over numpy buffers, the two-call to_zw protocol, invalid
descriptors, and the convex outline against scipy's ConvexHull."""
import ctypes
import unittest

import numpy as np
from scipy.spatial import ConvexHull

import sf_ctypes
from sf_ctypes import H, U64, I32, F32, ZwCurves

PF = ctypes.POINTER(F32)
PI = ctypes.POINTER(I32)


def load():
    return sf_ctypes.load({
        "Vevuvez_Curves_from_zw": (H, [ctypes.POINTER(ZwCurves)]),
        "Vevuvez_Curves_to_zw": (I32, [H, ctypes.POINTER(ZwCurves)]),
        "Vevuvez_Curves_point_count": (U64, [H]),
        "Vevuvez_Curves_segment_count": (U64, [H]),
        "Vevuvez_Curves_hash": (U64, [H]),
        "Vevuvez_Curves_copy": (H, [H]),
        "Vevuvez_Curves_total_length": (F32, [H]),
        "Vevuvez_Curves_point_convex": (H, [H, I32]),
        "Vevuvez_release_curves": (None, [H]),
        "Vevuvez_VectorArray_from_xyz": (H, [PF, U64]),
        "Vevuvez_release_vector_array": (None, [H]),
    })


def fptr(a):
    return a.ctypes.data_as(PF)


def iptr(a):
    return a.ctypes.data_as(PI)


class CurvesZw(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def from_arrays(self, xyz, counts, closed=None):
        xyz = np.ascontiguousarray(xyz, dtype=np.float32)
        x, y, z = (np.ascontiguousarray(xyz[:, k]) for k in range(3))
        counts = np.asarray(counts, dtype=np.int32)
        d = ZwCurves(len(counts), 0, 0, 0, fptr(x), fptr(y), fptr(z), iptr(counts),
                     iptr(np.asarray(closed, dtype=np.int32)) if closed is not None else None)
        self._keep = (x, y, z, counts, closed)
        return self.lib.Vevuvez_Curves_from_zw(ctypes.byref(d))

    def to_arrays(self, h):
        q = ZwCurves()
        self.assertEqual(self.lib.Vevuvez_Curves_to_zw(h, ctypes.byref(q)), 1)
        n, k = q.point_count, q.curve_count
        x, y, z = (np.zeros(n, np.float32) for _ in range(3))
        counts = np.zeros(k, np.int32)
        closed = np.zeros(k, np.int32)
        d = ZwCurves(0, 0, 0, 0, fptr(x), fptr(y), fptr(z), iptr(counts), iptr(closed))
        self.assertEqual(self.lib.Vevuvez_Curves_to_zw(h, ctypes.byref(d)), 1)
        return np.stack([x, y, z], 1), counts, closed, q.closed_valid

    def test_round_trip(self):
        rng = np.random.default_rng(3)
        counts = [5, 0, 3, 12]
        xyz = rng.normal(size=(sum(counts), 3)).astype(np.float32)
        h = self.from_arrays(xyz, counts, [1, 0, 0, 1])
        self.assertTrue(h)
        back, c, closed, valid = self.to_arrays(h)
        np.testing.assert_array_equal(back, xyz)
        np.testing.assert_array_equal(c, counts)
        np.testing.assert_array_equal(closed, [1, 0, 0, 1])
        self.assertEqual(valid, 1)
        again = self.from_arrays(back, c, closed)
        self.assertEqual(self.lib.Vevuvez_Curves_hash(again), self.lib.Vevuvez_Curves_hash(h))
        # Two open curves of a closed-form length: 5-point polyline steps.
        seg = np.linalg.norm(np.diff(xyz[0:5].astype(np.float64), axis=0), axis=1).sum()
        one = self.from_arrays(xyz[0:5], [5])
        self.assertAlmostEqual(self.lib.Vevuvez_Curves_total_length(one), seg, places=4)
        for k in (h, again, one):
            self.lib.Vevuvez_release_curves(k)

    def test_invalid_descriptors_give_null(self):
        xyz = np.zeros((5, 3), np.float32)
        self.assertFalse(self.from_arrays(xyz, [3, -1, 3]))
        x = np.zeros(5, np.float32)
        counts = np.array([3, 2], np.int32)
        d = ZwCurves(2, 6, 0, 0, fptr(x), fptr(x), fptr(x), iptr(counts), None)
        self.assertFalse(self.lib.Vevuvez_Curves_from_zw(ctypes.byref(d)))
        d = ZwCurves(0, 0, 0, 0, None, None, None, None, None)
        h = self.lib.Vevuvez_Curves_from_zw(ctypes.byref(d))
        self.assertTrue(h)
        self.assertEqual(self.lib.Vevuvez_Curves_segment_count(h), 0)
        self.lib.Vevuvez_release_curves(h)

    def test_size_query_writes_only_counts(self):
        h = self.from_arrays(np.ones((4, 3), np.float32), [4])
        q = ZwCurves()
        self.assertEqual(self.lib.Vevuvez_Curves_to_zw(h, ctypes.byref(q)), 1)
        self.assertEqual((q.curve_count, q.point_count, q.closed_valid), (1, 4, 1))
        self.lib.Vevuvez_release_curves(h)

    def test_convex_outline_matches_scipy(self):
        rng = np.random.default_rng(8)
        for trial in range(20):
            n = int(rng.integers(5, 400))
            pts = np.zeros((n, 3), np.float32)
            pts[:, 0:2] = rng.uniform(-10, 10, size=(n, 2))
            pts[:, 2] = rng.uniform(-1, 1, size=n)
            flat = np.ascontiguousarray(pts.reshape(-1))
            va = self.lib.Vevuvez_VectorArray_from_xyz(fptr(flat), n)
            h = self.lib.Vevuvez_Curves_point_convex(va, 2)
            self.assertTrue(h)
            out, counts, closed, _ = self.to_arrays(h)
            hull = ConvexHull(pts[:, 0:2].astype(np.float64))
            expect = pts[hull.vertices, 0:2]  # counter-clockwise
            start = int(np.lexsort((expect[:, 1], expect[:, 0]))[0])
            expect = np.roll(expect, -start, axis=0)
            np.testing.assert_array_equal(counts, [len(expect)])
            np.testing.assert_array_equal(closed, [1])
            np.testing.assert_array_equal(out[:, 0:2], expect)
            np.testing.assert_allclose(out[:, 2], pts[:, 2].astype(np.float64).mean(), atol=1e-5)
            self.lib.Vevuvez_release_curves(h)
            self.lib.Vevuvez_release_vector_array(va)


if __name__ == "__main__":
    unittest.main()
