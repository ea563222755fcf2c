"""The ray selection through ctypes against a numpy ray-triangle brute force
(Moller-Trumbore over every triangle in float64): random instances around a
closed, bumpy sphere, each with its own direction, then one shared
direction."""
import ctypes
import unittest

import numpy as np

import sf_ctypes
from sf_ctypes import H, U64, I32, F32

PF = ctypes.POINTER(F32)


def load():
    return sf_ctypes.load({
        "Vevuvez_Geometry_create": (H, []),
        "Duvezaz_uravovu_didoradu": (None, [H]),
        "Vevuvez_Geometry_add_point": (I32, [H, F32, F32, F32]),
        "Vevuvez_Geometry_add_tri": (I32, [H, I32, I32, I32]),
        "Vevuvez_Instancing_create": (H, []),
        "Vevuvez_release_instancing": (None, [H]),
        "Vevuvez_Instancing_set_positions_xyz": (I32, [H, PF, U64]),
        "Vevuvez_VectorArray_from_xyz": (H, [PF, U64]),
        "Vevuvez_release_vector_array": (None, [H]),
        "Vevuvez_Instancing_select_by_raycast": (H, [H, H, H, F32, F32, F32, I32]),
        "Vevuvez_IntArray_len": (U64, [H]),
        "Vevuvez_IntArray_to_zw": (I32, [H, ctypes.POINTER(I32), U64]),
        "Vevuvez_release_int_array": (None, [H]),
    })


def bumpy_sphere(rings=12, segments=24):
    """Latitude-longitude sphere with a radius that varies by direction,
    closed by single pole points; float32 points and int triangles."""
    pts = [(0.0, 2.0, 0.0)]
    for r in range(1, rings):
        t = np.pi * r / rings
        for s in range(segments):
            p = 2 * np.pi * s / segments
            rad = 2.0 + 0.3 * np.sin(3 * p) * np.sin(2 * t)
            pts.append((rad * np.sin(t) * np.cos(p), rad * np.cos(t), rad * np.sin(t) * np.sin(p)))
    pts.append((0.0, -2.0, 0.0))
    tris = []
    ring = lambda r, s: 1 + (r - 1) * segments + s % segments
    for s in range(segments):
        tris.append((0, ring(1, s + 1), ring(1, s)))
    for r in range(1, rings - 1):
        for s in range(segments):
            a, b, c, d = ring(r, s), ring(r, s + 1), ring(r + 1, s + 1), ring(r + 1, s)
            tris += [(a, b, c), (a, c, d)]
    last = len(pts) - 1
    for s in range(segments):
        tris.append((last, ring(rings - 1, s), ring(rings - 1, s + 1)))
    return np.array(pts, np.float32), np.array(tris, np.int64)


def brute_hits(points, tris, origins, dirs):
    """Whether o + t d (t >= 0) meets any triangle, in float64."""
    p0 = points[tris[:, 0]].astype(np.float64)
    e1 = points[tris[:, 1]].astype(np.float64) - p0
    e2 = points[tris[:, 2]].astype(np.float64) - p0
    out = np.zeros(len(origins), bool)
    for i, (o, d) in enumerate(zip(origins.astype(np.float64), dirs.astype(np.float64))):
        h = np.cross(d, e2)
        a = np.einsum("ij,ij->i", e1, h)
        ok = np.abs(a) > 1e-15
        s = o - p0
        with np.errstate(divide="ignore", invalid="ignore"):
            u = np.einsum("ij,ij->i", s, h) / a
            q = np.cross(s, e1)
            v = q @ d / a
            t = np.einsum("ij,ij->i", q, e2) / a
        out[i] = bool(np.any(ok & (u >= 0) & (v >= 0) & (u + v <= 1) & (t >= 0)))
    return out


def margins(points, tris, origins, dirs):
    """How far each ray passes from the nearest triangle edge, in barycentric
    terms (small: a grazing ray either answer may be right for)."""
    p0 = points[tris[:, 0]].astype(np.float64)
    e1 = points[tris[:, 1]].astype(np.float64) - p0
    e2 = points[tris[:, 2]].astype(np.float64) - p0
    out = np.full(len(origins), np.inf)
    for i, (o, d) in enumerate(zip(origins.astype(np.float64), dirs.astype(np.float64))):
        h = np.cross(d, e2)
        a = np.einsum("ij,ij->i", e1, h)
        s = o - p0
        with np.errstate(divide="ignore", invalid="ignore"):
            u = np.einsum("ij,ij->i", s, h) / a
            v = np.cross(s, e1) @ d / a
        m = np.minimum(np.minimum(np.abs(u), np.abs(v)), np.abs(1 - u - v))
        out[i] = np.nanmin(np.where(np.abs(a) > 1e-15, m, np.inf))
    return out


class RaycastAgainstNumpy(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def selected(self, inst, geo, dirs_handle, d):
        lib = self.lib
        out = lib.Vevuvez_Instancing_select_by_raycast(inst, geo, dirs_handle, d[0], d[1], d[2], 0)
        self.assertTrue(out)
        n = lib.Vevuvez_IntArray_len(out)
        buf = (I32 * max(n, 1))()
        self.assertEqual(lib.Vevuvez_IntArray_to_zw(out, buf, n), 1)
        lib.Vevuvez_release_int_array(out)
        return set(buf[:n])

    def test_hits_equal_the_brute_force(self):
        lib = self.lib
        pts, tris = bumpy_sphere()
        geo = lib.Vevuvez_Geometry_create()
        for p in pts:
            lib.Vevuvez_Geometry_add_point(geo, *map(float, p))
        for t in tris:
            lib.Vevuvez_Geometry_add_tri(geo, *map(int, t))
        rng = np.random.default_rng(67)
        n = 1500
        origins = np.ascontiguousarray(rng.uniform(-3.5, 3.5, (n, 3)), np.float32)
        dirs = rng.normal(size=(n, 3)).astype(np.float32)
        dirs /= np.linalg.norm(dirs, axis=1, keepdims=True)
        dirs = np.ascontiguousarray(dirs, np.float32)
        inst = lib.Vevuvez_Instancing_create()
        self.assertEqual(lib.Vevuvez_Instancing_set_positions_xyz(inst, origins.ctypes.data_as(PF), n), 1)
        dh = lib.Vevuvez_VectorArray_from_xyz(dirs.ctypes.data_as(PF), n)
        for handle, d, rays in ((dh, (0.0, 1.0, 0.0), dirs),
                                (None, (0.3, -1.0, 0.2), np.tile(np.float32([0.3, -1.0, 0.2]) /
                                                                 np.linalg.norm([0.3, -1.0, 0.2]), (n, 1)))):
            got = self.selected(inst, geo, handle, d)
            want = brute_hits(pts, tris, origins, rays)
            clear = margins(pts, tris, origins, rays) > 1e-4
            self.assertGreater(int(want.sum()), 150)
            self.assertLess(int(want.sum()), n - 200)
            for i in np.nonzero(clear)[0]:
                self.assertEqual(i in got, bool(want[i]), f"instance {i}")
        lib.Vevuvez_release_vector_array(dh)
        lib.Vevuvez_release_instancing(inst)
        lib.Duvezaz_uravovu_didoradu(geo)


if __name__ == "__main__":
    unittest.main()
