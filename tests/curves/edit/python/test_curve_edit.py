"""The curve edit exports as the scripting layer calls them: Douglas-Peucker
reduction against GEOS's (shapely's simplify without topology
preservation), and the random slice's argument list as the header states
it (its ignored fourth argument a float)."""
import ctypes
import os
import re
import unittest

import numpy as np
from shapely.geometry import LineString

import sf_ctypes
from sf_ctypes import H, U64, I32, F32, ZwCurves

PF = ctypes.POINTER(F32)
PI = ctypes.POINTER(I32)
HEADER = os.path.join(os.path.dirname(__file__), "..", "..", "..", "..", "src", "api", "shapeforge.h")


def load():
    return sf_ctypes.load({
        "Vevuvez_Curves_from_zw": (H, [ctypes.POINTER(ZwCurves)]),
        "Vevuvez_Curves_to_zw": (I32, [H, ctypes.POINTER(ZwCurves)]),
        "Vevuvez_Curves_hash": (U64, [H]),
        "Vevuvez_Curves_simplify_rdp": (H, [H, F32]),
        "Vevuvez_Curves_slice_randomized": (H, [H, F32, F32, F32, I32, I32]),
        "Vevuvez_release_curves": (None, [H]),
    })


class CurveEdit(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def make(self, curves, closed=None):
        xyz = np.concatenate(curves).astype(np.float32)
        x, y, z = (np.ascontiguousarray(xyz[:, k]) for k in range(3))
        counts = np.array([len(c) for c in curves], dtype=np.int32)
        flags = np.array(closed if closed else [0] * len(curves), dtype=np.int32)
        d = ZwCurves(len(curves), len(xyz), 0, 0, x.ctypes.data_as(PF), y.ctypes.data_as(PF),
                     z.ctypes.data_as(PF), counts.ctypes.data_as(PI), flags.ctypes.data_as(PI))
        h = self.lib.Vevuvez_Curves_from_zw(ctypes.byref(d))
        self.assertTrue(h)
        self.addCleanup(self.lib.Vevuvez_release_curves, h)
        return h

    def read(self, h):
        d = ZwCurves()
        self.assertEqual(self.lib.Vevuvez_Curves_to_zw(h, ctypes.byref(d)), 1)
        x, y, z = (np.zeros(d.point_count, np.float32) for _ in range(3))
        counts = np.zeros(d.curve_count, np.int32)
        closed = np.zeros(d.curve_count, np.int32)
        d.x, d.y, d.z = (a.ctypes.data_as(PF) for a in (x, y, z))
        d.points_per_curve, d.closed = counts.ctypes.data_as(PI), closed.ctypes.data_as(PI)
        self.assertEqual(self.lib.Vevuvez_Curves_to_zw(h, ctypes.byref(d)), 1)
        xyz = np.stack([x, y, z], axis=1)
        return np.split(xyz, np.cumsum(counts)[:-1]), closed

    def rdp(self, curves, tol):
        h = self.lib.Vevuvez_Curves_simplify_rdp(self.make(curves), tol)
        self.assertTrue(h)
        self.addCleanup(self.lib.Vevuvez_release_curves, h)
        return self.read(h)[0]

    def check_against_geos(self, pts, tol):
        # The float32 points as GEOS sees them, in double precision.
        ours = self.rdp([pts], tol)[0]
        geos = np.array(LineString(pts[:, :2].astype(np.float64)).simplify(tol, preserve_topology=False).coords)
        self.assertEqual(len(ours), len(geos))
        np.testing.assert_array_equal(ours[:, :2].astype(np.float64), geos)

    def test_random_planar_polylines_match_geos(self):
        rng = np.random.default_rng(57)
        for trial in range(40):
            n = int(rng.integers(3, 600))
            steps = rng.normal(size=(n, 3)).astype(np.float32)
            steps[:, 2] = 0
            pts = np.cumsum(steps, axis=0).astype(np.float32)
            with self.subTest(trial=trial, n=n):
                self.check_against_geos(pts, float(rng.uniform(0.05, 3.0)))

    def test_long_zig_zag_matches_geos(self):
        # Each range's farthest point follows right after its start, so the
        # ranges still to examine pile up, far past 61 of them.
        i = np.arange(400, dtype=np.float32)
        y = np.where(i % 2 == 1, 1.0, -1.0).astype(np.float32) * np.float32(0.985) ** i
        pts = np.stack([i, y, np.zeros_like(i)], axis=1).astype(np.float32)
        ours = self.rdp([pts], 1e-3)[0]
        self.assertEqual(len(ours), len(pts))
        self.check_against_geos(pts, 1e-3)
        self.check_against_geos(pts, 0.02)

    def test_collinear_points_reduce_to_two(self):
        pts = np.stack([np.arange(100), np.arange(100) * 0.5, np.zeros(100)], axis=1).astype(np.float32)
        self.assertEqual(len(self.rdp([pts], 0.01)[0]), 2)

    def test_random_slice_arguments_follow_the_header(self):
        with open(HEADER) as f:
            text = f.read()
        m = re.search(r"Vevuvez_Curves_slice_randomized\(([^)]*)\)", text)
        params = [p.strip().rsplit(" ", 1)[0] for p in m.group(1).split(",")]
        self.assertEqual(params, ["const Curves*", "float", "float", "float", "int32_t", "int32_t"])
        line = np.stack([np.linspace(0, 4, 9), np.zeros(9), np.zeros(9)], axis=1).astype(np.float32)
        src = self.make([line, line + 1])
        hashes = []
        for unused, seed in ((0.0, -5), (123.5, 0), (-7.0, -1)):
            h = self.lib.Vevuvez_Curves_slice_randomized(src, -0.25, 0.25, unused, seed, 1)
            self.assertTrue(h)
            hashes.append(self.lib.Vevuvez_Curves_hash(h))
            self.lib.Vevuvez_release_curves(h)
        self.assertEqual(len(set(hashes)), 1)


if __name__ == "__main__":
    unittest.main()
