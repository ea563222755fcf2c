"""Merge's inserted points against GEOS's noding (shapely's unary_union):
on random planar polylines, every crossing of two different curves whose
parameters on both segments lie inside the crossing window is a point that
merge inserts, and every point merge inserts is a node GEOS finds."""
import ctypes
import unittest

import numpy as np
from shapely.geometry import LineString, MultiLineString, Point
from shapely.ops import unary_union

import sf_ctypes
from sf_ctypes import H, I32, F32, ZwCurves

PF = ctypes.POINTER(F32)
PI = ctypes.POINTER(I32)

# Crossings this near the window's edges (0.001, 0.999) are left out of
# the comparison: float rounding may put them on either side.
WINDOW_LO, WINDOW_HI = 0.0015, 0.9985


def load():
    return sf_ctypes.load({
        "Vevuvez_Curves_from_zw": (H, [ctypes.POINTER(ZwCurves)]),
        "Vevuvez_Curves_to_zw": (I32, [H, ctypes.POINTER(ZwCurves)]),
        "Vevuvez_Curves_merge": (H, [H, F32]),
        "Vevuvez_release_curves": (None, [H]),
    })


def segment_hits(curves, p, eps=1e-6):
    """(curve, parameter) of every segment that passes within eps of p."""
    out = []
    for ci, c in enumerate(curves):
        a, b = c[:-1, :2].astype(np.float64), c[1:, :2].astype(np.float64)
        d = b - a
        ll = (d * d).sum(1)
        t = np.clip(((p - a) * d).sum(1) / np.where(ll > 0, ll, 1), 0, 1)
        q = a + d * t[:, None]
        for k in np.nonzero(((q - p) ** 2).sum(1) <= eps * eps)[0]:
            out.append((ci, float(t[k])))
    return out


class MergeAgainstGeos(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def make(self, curves):
        xyz = np.concatenate(curves).astype(np.float32)
        x, y, z = (np.ascontiguousarray(xyz[:, k]) for k in range(3))
        counts = np.array([len(c) for c in curves], dtype=np.int32)
        flags = np.zeros(len(curves), dtype=np.int32)
        d = ZwCurves(len(curves), len(xyz), 0, 0, x.ctypes.data_as(PF), y.ctypes.data_as(PF),
                     z.ctypes.data_as(PF), counts.ctypes.data_as(PI), flags.ctypes.data_as(PI))
        h = self.lib.Vevuvez_Curves_from_zw(ctypes.byref(d))
        self.assertTrue(h)
        self.addCleanup(self.lib.Vevuvez_release_curves, h)
        return h

    def read_points(self, h):
        d = ZwCurves()
        self.assertEqual(self.lib.Vevuvez_Curves_to_zw(h, ctypes.byref(d)), 1)
        x, y, z = (np.zeros(d.point_count, np.float32) for _ in range(3))
        counts = np.zeros(d.curve_count, np.int32)
        closed = np.zeros(d.curve_count, np.int32)
        d.x, d.y, d.z = (a.ctypes.data_as(PF) for a in (x, y, z))
        d.points_per_curve, d.closed = counts.ctypes.data_as(PI), closed.ctypes.data_as(PI)
        self.assertEqual(self.lib.Vevuvez_Curves_to_zw(h, ctypes.byref(d)), 1)
        return np.stack([x, y, z], axis=1)

    def test_inserted_points_are_the_geos_crossings(self):
        rng = np.random.default_rng(61)
        for _ in range(6):
            curves = []
            for _ in range(25):
                k = int(rng.integers(2, 7))
                start = rng.uniform(0, 10, 2)
                steps = rng.normal(0, 1.5, (k - 1, 2))
                xy = np.vstack([start, start + np.cumsum(steps, axis=0)]).astype(np.float32)
                curves.append(np.hstack([xy, np.zeros((k, 1), np.float32)]))
            src = np.concatenate(curves)[:, :2].astype(np.float64)
            out = self.make(curves)
            merged = self.lib.Vevuvez_Curves_merge(out, 0.0)
            self.assertTrue(merged)
            self.addCleanup(self.lib.Vevuvez_release_curves, merged)
            pts = self.read_points(merged)[:, :2].astype(np.float64)
            far = np.min(((pts[:, None, :] - src[None, :, :]) ** 2).sum(2), axis=1) > 1e-10
            ours = np.unique(np.round(pts[far], 4), axis=0)

            noded = unary_union(MultiLineString([LineString(c[:, :2].astype(np.float64)) for c in curves]))
            nodes = set()
            for line in getattr(noded, "geoms", [noded]):
                for xy in (line.coords[0], line.coords[-1]):
                    nodes.add(xy)
            nodes = np.array([n for n in nodes
                              if np.min(((np.array(n) - src) ** 2).sum(1)) > 1e-10])
            expected, unsure = [], []
            for n in nodes:
                hits = segment_hits(curves, n)
                if len({c for c, _ in hits}) < 2:
                    continue  # a curve crossing itself: no point by design
                inside = all(WINDOW_LO <= t <= WINDOW_HI for _, t in hits)
                (expected if inside and len(hits) == 2 else unsure).append(n)
            for n in expected:
                self.assertTrue(len(ours) and np.min(np.abs(ours - n).max(1)) < 1e-3,
                                f"GEOS crossing {n} has no inserted point")
            allowed = np.array(list(expected) + list(unsure)) if len(nodes) else np.zeros((0, 2))
            for p in ours:
                self.assertTrue(len(allowed) and np.min(np.abs(allowed - p).max(1)) < 1e-3,
                                f"inserted point {p} is no GEOS node")
            self.assertGreater(len(expected), 5)


if __name__ == "__main__":
    unittest.main()
