"""The blend-normals export as the scripting layer calls it: two coincident
grids with different normals meet halfway, far meshes and empty selections
change nothing, and NULL handles give 0."""
import ctypes
import math
import unittest

import numpy as np

import sf_ctypes
from sf_ctypes import H, U64, I32, F32

PF = ctypes.POINTER(F32)
PI = ctypes.POINTER(I32)


def load():
    sig = {
        "Vevuvez_Geometry_create": (H, []),
        "Duvezaz_uravovu_didoradu": (None, [H]),
        "Vevuvez_Geometry_add_point": (I32, [H, F32, F32, F32]),
        "Vevuvez_Geometry_add_quad": (I32, [H, I32, I32, I32, I32]),
        "Vevuvez_Geometry_hash": (U64, [H]),
        "Vevuvez_Geometry_set_normals_from_array": (I32, [H, H, I32]),
        "Vevuvez_Geometry_copy_vertex_normals": (H, [H]),
        "Vevuvez_Geometry_blend_normals": (I32, [H, H, F32, F32, F32, H]),
        "Vevuvez_VectorArray_from_xyz": (H, [PF, U64]),
        "Vevuvez_VectorArray_len": (U64, [H]),
        "Vevuvez_VectorArray_to_zw_soa": (I32, [H, PF, PF, PF, U64]),
        "Vevuvez_release_vector_array": (None, [H]),
        "Vevuvez_IntArray_from_buffer": (H, [PI, U64]),
        "Vevuvez_release_int_array": (None, [H]),
    }
    return sf_ctypes.load(sig)


def fptr(a):
    return a.ctypes.data_as(PF)


N = 6  # cells per side


class BlendNormals(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def grid(self, z, normal):
        lib = self.lib
        g = lib.Vevuvez_Geometry_create()
        self.addCleanup(lib.Duvezaz_uravovu_didoradu, g)
        for j in range(N + 1):
            for i in range(N + 1):
                lib.Vevuvez_Geometry_add_point(g, i / N, j / N, z)
        for j in range(N):
            for i in range(N):
                a = j * (N + 1) + i
                lib.Vevuvez_Geometry_add_quad(g, a, a + 1, a + N + 2, a + N + 1)
        if normal is not None:
            rows = np.tile(np.asarray(normal, np.float32), ((N + 1) ** 2, 1))
            xyz = np.ascontiguousarray(rows.reshape(-1))
            h = lib.Vevuvez_VectorArray_from_xyz(fptr(xyz), len(rows))
            self.assertEqual(lib.Vevuvez_Geometry_set_normals_from_array(g, h, 0), 1)
            lib.Vevuvez_release_vector_array(h)
        return g

    def normals(self, g):
        h = self.lib.Vevuvez_Geometry_copy_vertex_normals(g)
        n = self.lib.Vevuvez_VectorArray_len(h)
        out = [np.zeros(n, np.float32) for _ in range(3)]
        self.assertEqual(self.lib.Vevuvez_VectorArray_to_zw_soa(h, *map(fptr, out), n), 1)
        self.lib.Vevuvez_release_vector_array(h)
        return np.stack(out, axis=1)

    def selection(self, ids):
        buf = np.asarray(ids, np.int32)
        h = self.lib.Vevuvez_IntArray_from_buffer(buf.ctypes.data_as(PI), len(buf))
        self.addCleanup(self.lib.Vevuvez_release_int_array, h)
        return h

    def test_balance_half_meets_halfway(self):
        up = (0.0, 0.0, 1.0)
        tilted = (math.sin(math.radians(40)), 0.0, math.cos(math.radians(40)))
        a, b = self.grid(0.0, up), self.grid(0.0, tilted)
        self.assertEqual(self.lib.Vevuvez_Geometry_blend_normals(a, b, 0.1, 1.0, 0.5, None), 1)
        half = np.asarray([math.sin(math.radians(20)), 0.0, math.cos(math.radians(20))], np.float32)
        np.testing.assert_allclose(self.normals(a), np.tile(half, ((N + 1) ** 2, 1)), atol=1e-5)
        np.testing.assert_allclose(self.normals(b), np.tile(half, ((N + 1) ** 2, 1)), atol=1e-5)

    def test_nothing_changes_without_contact_or_with_an_empty_selection(self):
        tilted = (0.6, 0.0, 0.8)
        cases = [("far apart", 1.0, 0.1, None), ("distance 0", 0.0, 0.0, None), ("empty selection", 0.0, 0.1, [])]
        for name, z, distance, ids in cases:
            with self.subTest(name):
                a, b = self.grid(0.0, (0.0, 0.0, 1.0)), self.grid(z, tilted)
                before_a, before_b = self.normals(a), self.normals(b)
                hash_a = self.lib.Vevuvez_Geometry_hash(a)
                sel = self.selection(ids) if ids is not None else None
                self.assertEqual(self.lib.Vevuvez_Geometry_blend_normals(a, b, distance, 1.0, 0.5, sel), 1)
                np.testing.assert_array_equal(self.normals(a), before_a)
                np.testing.assert_array_equal(self.normals(b), before_b)
                self.assertEqual(self.lib.Vevuvez_Geometry_hash(a), hash_a)

    def test_selection_limits_the_first_mesh(self):
        a, b = self.grid(0.0, (0.0, 0.0, 1.0)), self.grid(0.0, (0.6, 0.0, 0.8))
        self.assertEqual(self.lib.Vevuvez_Geometry_blend_normals(a, b, 0.1, 1.0, 1.0, self.selection([0, 5])), 1)
        n = self.normals(a)
        np.testing.assert_allclose(n[[0, 5]], [[0.6, 0.0, 0.8]] * 2, atol=1e-5)
        np.testing.assert_array_equal(np.delete(n, [0, 5], axis=0), np.tile([0, 0, 1], ((N + 1) ** 2 - 2, 1)))

    def test_null_handles(self):
        a = self.grid(0.0, None)
        self.assertEqual(self.lib.Vevuvez_Geometry_blend_normals(None, a, 0.1, 1.0, 0.5, None), 0)
        # A single mesh without a second one blends its shells; one shell: no change.
        self.assertEqual(self.lib.Vevuvez_Geometry_blend_normals(a, None, 0.1, 1.0, 0.5, None), 1)


if __name__ == "__main__":
    unittest.main()
