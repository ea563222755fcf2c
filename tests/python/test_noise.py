"""Noise displacement through ctypes: each point moves by the noise vector
the array export gives for it, the handle's hash follows, and a tiny
amplitude or a NULL handle changes nothing."""
import ctypes
import unittest

import numpy as np

import sf_ctypes
from sf_ctypes import H, U64, I32, F32

PF = ctypes.POINTER(F32)


def load():
    sig = {
        "Vevuvez_Geometry_create": (H, []),
        "Duvezaz_uravovu_didoradu": (None, [H]),
        "Vevuvez_Geometry_add_point": (I32, [H, F32, F32, F32]),
        "Vevuvez_Geometry_add_tri": (I32, [H, I32, I32, I32]),
        "Vevuvez_Geometry_point_count": (U64, [H]),
        "Vevuvez_Geometry_hash": (U64, [H]),
        "Vevuvez_Geometry_write_positions_xyz": (I32, [H, PF, U64]),
        "Vevuvez_Geometry_noise": (I32, [H, I32, I32, F32, F32, I32, F32]),
        "Vevuvez_VectorArray_from_xyz": (H, [PF, U64]),
        "Vevuvez_VectorArray_noise": (H, [H, I32, I32, F32, F32, I32, F32]),
        "Vevuvez_VectorArray_to_zw_soa": (I32, [H, PF, PF, PF, U64]),
        "Vevuvez_release_vector_array": (None, [H]),
    }
    return sf_ctypes.load(sig)


def fptr(a):
    return a.ctypes.data_as(PF)


class GeometryNoise(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def mesh(self, pts):
        lib = self.lib
        g = lib.Vevuvez_Geometry_create()
        self.addCleanup(lib.Duvezaz_uravovu_didoradu, g)
        for p in pts:
            lib.Vevuvez_Geometry_add_point(g, *map(float, p))
        for i in range(0, len(pts) - 2, 3):
            lib.Vevuvez_Geometry_add_tri(g, i, i + 1, i + 2)
        return g

    def positions(self, g):
        n = self.lib.Vevuvez_Geometry_point_count(g)
        out = np.zeros(3 * n, dtype=np.float32)
        self.assertEqual(self.lib.Vevuvez_Geometry_write_positions_xyz(g, fptr(out), 3 * n), 1)
        return out.reshape(n, 3)

    def array_noise(self, pts, kind, seed, freq, amp, octaves):
        lib = self.lib
        flat = np.ascontiguousarray(pts, dtype=np.float32).ravel()
        a = lib.Vevuvez_VectorArray_from_xyz(fptr(flat), len(pts))
        v = lib.Vevuvez_VectorArray_noise(a, kind, seed, freq, amp, octaves, 0.0)
        x, y, z = (np.zeros(len(pts), dtype=np.float32) for _ in range(3))
        lib.Vevuvez_VectorArray_to_zw_soa(v, fptr(x), fptr(y), fptr(z), len(pts))
        lib.Vevuvez_release_vector_array(a)
        lib.Vevuvez_release_vector_array(v)
        return np.stack([x, y, z], axis=1)

    def test_moves_by_the_array_noise_vector(self):
        rng = np.random.default_rng(5)
        pts = rng.uniform(-4, 4, size=(1029, 3)).astype(np.float32)
        for kind, seed, freq, amp, octaves in [(2, 7, 0.8, 0.3, 3), (4, 1, 1.5, -0.2, 1), (9, 3, 0.5, 1.0, 4),
                                               (1, 11, 2.0, 0.1, 2), (-3, 0, 1.0, 0.5, 0)]:
            g = self.mesh(pts)
            h0 = self.lib.Vevuvez_Geometry_hash(g)
            self.assertEqual(self.lib.Vevuvez_Geometry_noise(g, kind, seed, freq, amp, octaves, 0.0), 1)
            moved = self.positions(g)
            want = pts + self.array_noise(pts, kind, seed, freq, amp, octaves)
            np.testing.assert_allclose(moved, want, atol=1e-5, err_msg=f"kind {kind}")
            self.assertNotEqual(self.lib.Vevuvez_Geometry_hash(g), h0)

    def test_warp_moves_differently_and_tiny_amplitude_not_at_all(self):
        pts = np.array([[0.1, 0.2, 0.3], [1.5, -2.0, 0.7], [3.0, 1.0, -1.0]], dtype=np.float32)
        plain, warped, still = self.mesh(pts), self.mesh(pts), self.mesh(pts)
        self.assertEqual(self.lib.Vevuvez_Geometry_noise(plain, 2, 4, 1.0, 0.5, 3, 0.0), 1)
        self.assertEqual(self.lib.Vevuvez_Geometry_noise(warped, 2, 4, 1.0, 0.5, 3, 0.8), 1)
        self.assertFalse(np.array_equal(self.positions(plain), self.positions(warped)))
        self.assertEqual(self.lib.Vevuvez_Geometry_noise(still, 2, 4, 1.0, 1e-12, 3, 0.8), 1)
        np.testing.assert_array_equal(self.positions(still), pts)

    def test_null_handle(self):
        self.assertEqual(self.lib.Vevuvez_Geometry_noise(None, 2, 1, 1.0, 0.5, 3, 0.0), 0)


if __name__ == "__main__":
    unittest.main()
