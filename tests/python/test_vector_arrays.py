"""Vector lists through ctypes against numpy: the scripting layer's view of
the VectorArray, Vector2Array and Vector4Array families."""
import ctypes
import unittest

import numpy as np

import sf_ctypes
from sf_ctypes import H, U64, I32, F32


PF = ctypes.POINTER(F32)
PI = ctypes.POINTER(I32)


def load():
    sig = {
        "Vevuvez_VectorArray_from_xyz": (H, [PF, U64]),
        "Vevuvez_VectorArray_from_xyz_fast": (H, [PF, U64]),
        "Vevuvez_VectorArray_from_zw_soa": (H, [PF, PF, PF, U64]),
        "Vevuvez_VectorArray_to_zw_soa": (I32, [H, PF, PF, PF, U64]),
        "Vevuvez_VectorArray_write_xyz": (I32, [H, PF, U64]),
        "Vevuvez_VectorArray_len": (U64, [H]),
        "Vevuvez_VectorArray_random": (H, [U64, F32, F32, F32, F32, F32, F32, U64]),
        "Vevuvez_VectorArray_cross": (H, [H, H]),
        "Vevuvez_VectorArray_dot": (H, [H, H]),
        "Vevuvez_VectorArray_distance_arr": (H, [H, H]),
        "Vevuvez_VectorArray_length_arr": (H, [H]),
        "Vevuvez_VectorArray_normalize": (H, [H]),
        "Vevuvez_VectorArray_abs": (H, [H]),
        "Vevuvez_VectorArray_clamp": (H, [H, F32, F32, F32, F32, F32, F32]),
        "Vevuvez_VectorArray_bounds": (I32, [H, PF, PF, PF, PF, PF, PF]),
        "Vevuvez_VectorArray_mean": (I32, [H, PF, PF, PF]),
        "Vevuvez_VectorArray_distance_filter": (H, [H, F32, F32, F32, F32, F32]),
        "Vevuvez_VectorArray_gather": (H, [H, H]),
        "Vevuvez_VectorArray_scatter": (I32, [H, H, H]),
        "Vevuvez_VectorArray_data_x": (PF, [H]),
        "Vevuvez_release_vector_array": (None, [H]),
        "Vevuvez_Vector2Array_from_xy": (H, [PF, U64]),
        "Vevuvez_Vector2Array_to_zw_soa": (I32, [H, PF, PF, U64]),
        "Vevuvez_Vector2Array_len": (U64, [H]),
        "Vevuvez_Vector2Array_normalize": (H, [H]),
        "Vevuvez_Vector2Array_bounds": (I32, [H, PF, PF, PF, PF]),
        "Vevuvez_Vector2Array_mean": (I32, [H, PF, PF]),
        "Vevuvez_Vector2Array_random": (H, [U64, F32, F32, F32, F32, U64]),
        "Vevuvez_release_vector2_array": (None, [H]),
        "Vevuvez_Vector4Array_from_xyzw": (H, [PF, U64]),
        "Vevuvez_Vector4Array_to_zw_soa": (I32, [H, PF, PF, PF, PF, U64]),
        "Vevuvez_Vector4Array_len": (U64, [H]),
        "Vevuvez_Vector4Array_normalize": (H, [H]),
        "Vevuvez_Vector4Array_abs": (H, [H]),
        "Vevuvez_Vector4Array_bounds": (I32, [H, PF, PF, PF, PF, PF, PF, PF, PF]),
        "Vevuvez_Vector4Array_mean": (I32, [H, PF, PF, PF, PF]),
        "Vevuvez_Vector4Array_gather": (H, [H, H]),
        "Vevuvez_Vector4Array_random": (H, [U64] + [F32] * 8 + [U64]),
        "Vevuvez_release_vector4_array": (None, [H]),
        "Vevuvez_FloatArray_len": (U64, [H]),
        "Vevuvez_FloatArray_to_zw": (I32, [H, PF, U64]),
        "Vevuvez_release_float_array": (None, [H]),
        "Vevuvez_IntArray_from_buffer": (H, [PI, U64]),
        "Vevuvez_IntArray_len": (U64, [H]),
        "Vevuvez_IntArray_to_zw": (I32, [H, PI, U64]),
        "Vevuvez_release_int_array": (None, [H]),
    }
    return sf_ctypes.load(sig)


def fptr(a):
    return a.ctypes.data_as(PF)


class VectorArraysTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()
        cls.rng = np.random.default_rng(12345)

    # ------------------------------------------------ conversions
    def vec3(self, pts):
        pts = np.ascontiguousarray(pts, dtype=np.float32)
        h = self.lib.Vevuvez_VectorArray_from_xyz(fptr(pts), len(pts))
        self.assertIsNotNone(h)
        self.addCleanup(self.lib.Vevuvez_release_vector_array, h)
        return h

    def read3(self, h):
        n = self.lib.Vevuvez_VectorArray_len(h)
        out = np.zeros((n, 3), dtype=np.float32)
        if n:
            self.assertEqual(self.lib.Vevuvez_VectorArray_write_xyz(h, fptr(out), n), 1)
        return out

    def vecn(self, pts):
        pts = np.ascontiguousarray(pts, dtype=np.float32)
        if pts.shape[1] == 2:
            h = self.lib.Vevuvez_Vector2Array_from_xy(fptr(pts), len(pts))
            self.addCleanup(self.lib.Vevuvez_release_vector2_array, h)
        else:
            h = self.lib.Vevuvez_Vector4Array_from_xyzw(fptr(pts), len(pts))
            self.addCleanup(self.lib.Vevuvez_release_vector4_array, h)
        self.assertIsNotNone(h)
        return h

    def readn(self, h, k):
        lib = self.lib
        n = (lib.Vevuvez_Vector2Array_len if k == 2 else lib.Vevuvez_Vector4Array_len)(h)
        cols = [np.zeros(n, dtype=np.float32) for _ in range(k)]
        if k == 2:
            self.assertEqual(lib.Vevuvez_Vector2Array_to_zw_soa(h, *map(fptr, cols), n), 1)
        else:
            self.assertEqual(lib.Vevuvez_Vector4Array_to_zw_soa(h, *map(fptr, cols), n), 1)
        return np.stack(cols, axis=1)

    def floats(self, h):
        self.assertIsNotNone(h)
        self.addCleanup(self.lib.Vevuvez_release_float_array, h)
        n = self.lib.Vevuvez_FloatArray_len(h)
        out = np.zeros(n, dtype=np.float32)
        if n:
            self.assertEqual(self.lib.Vevuvez_FloatArray_to_zw(h, fptr(out), n), 1)
        return out

    def ints(self, h):
        self.assertIsNotNone(h)
        self.addCleanup(self.lib.Vevuvez_release_int_array, h)
        n = self.lib.Vevuvez_IntArray_len(h)
        out = np.zeros(n, dtype=np.int32)
        if n:
            self.assertEqual(self.lib.Vevuvez_IntArray_to_zw(h, out.ctypes.data_as(PI), n), 1)
        return out

    def int_array(self, values):
        a = np.ascontiguousarray(values, dtype=np.int32)
        h = self.lib.Vevuvez_IntArray_from_buffer(a.ctypes.data_as(PI), len(a))
        self.addCleanup(self.lib.Vevuvez_release_int_array, h)
        return h

    def own3(self, h):
        self.assertIsNotNone(h)
        self.addCleanup(self.lib.Vevuvez_release_vector_array, h)
        return h

    def points(self, n, k=3, scale=10.0):
        return (self.rng.standard_normal((n, k)) * scale).astype(np.float32)

    # ------------------------------------------------ tests
    def test_round_trips(self):
        pts = self.points(1001)
        h = self.vec3(pts)
        np.testing.assert_array_equal(self.read3(h), pts)
        fast = self.own3(self.lib.Vevuvez_VectorArray_from_xyz_fast(fptr(pts), len(pts)))
        np.testing.assert_array_equal(self.read3(fast), pts)
        cols = [np.ascontiguousarray(pts[:, k]) for k in range(3)]
        soa = self.own3(self.lib.Vevuvez_VectorArray_from_zw_soa(*map(fptr, cols), len(pts)))
        np.testing.assert_array_equal(self.read3(soa), pts)
        x = np.ctypeslib.as_array(self.lib.Vevuvez_VectorArray_data_x(h), shape=(len(pts),))
        np.testing.assert_array_equal(x, pts[:, 0])

    def test_products_and_lengths(self):
        # Large enough for the pool, with a ragged tail.
        a, b = self.points(70001), self.points(70001, scale=3.0)
        ha, hb = self.vec3(a), self.vec3(b)
        cross = self.read3(self.own3(self.lib.Vevuvez_VectorArray_cross(ha, hb)))
        np.testing.assert_allclose(cross, np.cross(a.astype(np.float64), b), rtol=1e-5, atol=1e-3)
        dot = self.floats(self.lib.Vevuvez_VectorArray_dot(ha, hb))
        np.testing.assert_allclose(dot, np.einsum("ij,ij->i", a.astype(np.float64), b), rtol=1e-5, atol=1e-3)
        dist = self.floats(self.lib.Vevuvez_VectorArray_distance_arr(ha, hb))
        np.testing.assert_allclose(dist, np.linalg.norm(a.astype(np.float64) - b, axis=1), rtol=1e-6)
        length = self.floats(self.lib.Vevuvez_VectorArray_length_arr(ha))
        np.testing.assert_allclose(length, np.linalg.norm(a.astype(np.float64), axis=1), rtol=1e-6)
        self.assertIsNone(self.lib.Vevuvez_VectorArray_dot(ha, self.vec3(b[:-1])))

    def test_normalize(self):
        a = self.points(5003)
        a[7] = 0.0
        a[4000] = (1e-11, 0.0, 0.0)
        unit = self.read3(self.own3(self.lib.Vevuvez_VectorArray_normalize(self.vec3(a))))
        ref = a.astype(np.float64) / np.linalg.norm(a.astype(np.float64), axis=1, keepdims=True).clip(1e-300)
        ref[7] = ref[4000] = (0.0, 1.0, 0.0)
        np.testing.assert_allclose(unit, ref, atol=1e-6)
        for k, fallback in ((2, (0.0, 1.0)), (4, (0.0, 1.0, 0.0, 0.0))):
            p = self.points(20011, k)
            p[3] = 0.0
            lib = self.lib
            norm = lib.Vevuvez_Vector2Array_normalize if k == 2 else lib.Vevuvez_Vector4Array_normalize
            release = lib.Vevuvez_release_vector2_array if k == 2 else lib.Vevuvez_release_vector4_array
            h = norm(self.vecn(p))
            self.addCleanup(release, h)
            got = self.readn(h, k)
            ref = p.astype(np.float64) / np.linalg.norm(p.astype(np.float64), axis=1, keepdims=True).clip(1e-300)
            ref[3] = fallback
            np.testing.assert_allclose(got, ref, atol=1e-6)

    def test_abs_clamp_bounds_mean(self):
        a = self.points(3001)
        h = self.vec3(a)
        np.testing.assert_array_equal(self.read3(self.own3(self.lib.Vevuvez_VectorArray_abs(h))), np.abs(a))
        lo, hi = np.array([-1, 0, 5], np.float32), np.array([1, 2, 3], np.float32)
        clamped = self.read3(self.own3(self.lib.Vevuvez_VectorArray_clamp(h, *map(float, lo), *map(float, hi))))
        np.testing.assert_array_equal(clamped, np.minimum(np.maximum(a, lo), hi))
        out = [F32() for _ in range(6)]
        self.assertEqual(self.lib.Vevuvez_VectorArray_bounds(h, *map(ctypes.byref, out)), 1)
        np.testing.assert_array_equal([o.value for o in out], np.concatenate([a.min(axis=0), a.max(axis=0)]))
        m = [F32() for _ in range(3)]
        self.assertEqual(self.lib.Vevuvez_VectorArray_mean(h, *map(ctypes.byref, m)), 1)
        np.testing.assert_allclose([v.value for v in m], a.astype(np.float64).mean(axis=0), atol=1e-4)

        q = self.points(40000, 4)
        hq = self.vecn(q)
        out = [F32() for _ in range(8)]
        self.assertEqual(self.lib.Vevuvez_Vector4Array_bounds(hq, *map(ctypes.byref, out)), 1)
        np.testing.assert_array_equal([o.value for o in out], np.concatenate([q.min(axis=0), q.max(axis=0)]))
        m = [F32() for _ in range(4)]
        self.assertEqual(self.lib.Vevuvez_Vector4Array_mean(hq, *map(ctypes.byref, m)), 1)
        np.testing.assert_allclose([v.value for v in m], q.astype(np.float64).mean(axis=0), atol=1e-3)
        habs = self.lib.Vevuvez_Vector4Array_abs(hq)
        self.addCleanup(self.lib.Vevuvez_release_vector4_array, habs)
        np.testing.assert_array_equal(self.readn(habs, 4), np.abs(q))
        p = self.points(9, 2)
        out = [F32() for _ in range(4)]
        self.assertEqual(self.lib.Vevuvez_Vector2Array_bounds(self.vecn(p), *map(ctypes.byref, out)), 1)
        np.testing.assert_array_equal([o.value for o in out], np.concatenate([p.min(axis=0), p.max(axis=0)]))

    def test_distance_filter(self):
        a = self.points(100003, scale=2.0)
        c = np.array([0.5, -0.25, 1.0], np.float32)
        got = self.ints(self.lib.Vevuvez_VectorArray_distance_filter(self.vec3(a), *map(float, c), 2.5, 1.5))
        d = a - c  # float32, the filter's own operation order
        d2 = (d[:, 0] * d[:, 0] + d[:, 1] * d[:, 1]) + d[:, 2] * d[:, 2]
        want = np.nonzero((d2 >= np.float32(1.5) ** 2) & (d2 <= np.float32(2.5) ** 2))[0]
        np.testing.assert_array_equal(got, want)

    def test_gather_scatter(self):
        a = self.points(50)
        h = self.vec3(a)
        idx = self.rng.integers(0, 50, 200)
        got = self.read3(self.own3(self.lib.Vevuvez_VectorArray_gather(h, self.int_array(idx))))
        np.testing.assert_array_equal(got, a[idx])
        self.assertIsNone(self.lib.Vevuvez_VectorArray_gather(h, self.int_array([0, 50])))
        q = self.points(10, 4)
        hq = self.vecn(q)
        g4 = self.lib.Vevuvez_Vector4Array_gather(hq, self.int_array([9, 0, 9]))
        self.addCleanup(self.lib.Vevuvez_release_vector4_array, g4)
        np.testing.assert_array_equal(self.readn(g4, 4), q[[9, 0, 9]])

        src = self.points(4)
        sidx = np.array([3, -1, 50, 10], np.int32)
        self.assertEqual(self.lib.Vevuvez_VectorArray_scatter(h, self.int_array(sidx), self.vec3(src)), 1)
        want = a.copy()
        want[3] = src[0]
        want[10] = src[3]
        np.testing.assert_array_equal(self.read3(h), want)

    def test_random_shares_components(self):
        lib = self.lib
        h3 = self.own3(lib.Vevuvez_VectorArray_random(999, -1, -2, -3, 1, 2, 3, 77))
        h2 = lib.Vevuvez_Vector2Array_random(999, -1, -2, 1, 2, 77)
        h4 = lib.Vevuvez_Vector4Array_random(999, -1, -2, -3, 0, 1, 2, 3, 1, 77)
        self.addCleanup(lib.Vevuvez_release_vector2_array, h2)
        self.addCleanup(lib.Vevuvez_release_vector4_array, h4)
        v3, v2, v4 = self.read3(h3), self.readn(h2, 2), self.readn(h4, 4)
        np.testing.assert_array_equal(v3[:, :2], v2)
        np.testing.assert_array_equal(v3, v4[:, :3])
        self.assertTrue(((v3 >= [-1, -2, -3]) & (v3 < [1, 2, 3])).all())
        self.assertTrue(((v4[:, 3] >= 0) & (v4[:, 3] < 1)).all())
        self.assertGreater(np.abs(np.corrcoef(v4.T) - np.eye(4)).max(), 0.0)
        self.assertLess(np.abs(np.corrcoef(v4.T) - np.eye(4)).max(), 0.15)


if __name__ == "__main__":
    unittest.main()
