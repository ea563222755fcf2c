"""The UV exports as the scripting layer calls them: axes clamped, the
offset and scale of uv_transform passed by value, the matrix by pointer,
the hash marked stale, and the layout read back through to_zw."""
import ctypes
import math
import unittest

import numpy as np

import sf_ctypes
from sf_ctypes import H, I32, F32
from test_geometry_zw import ZwMesh, read_back


class Vec2(ctypes.Structure):
    _fields_ = [("x", F32), ("y", F32)]


def load():
    sig = {
        "Vevuvez_Geometry_create": (H, []),
        "Duvezaz_uravovu_didoradu": (None, [H]),
        "Vevuvez_Geometry_add_point": (I32, [H, F32, F32, F32]),
        "Vevuvez_Geometry_add_quad": (I32, [H, I32, I32, I32, I32]),
        "Vevuvez_Geometry_hash": (ctypes.c_uint64, [H]),
        "Vevuvez_Geometry_to_zw": (I32, [H, ctypes.POINTER(ZwMesh)]),
        "Vevuvez_Geometry_write_positions_xyz": (I32, [H, ctypes.POINTER(F32), ctypes.c_uint64]),
        "Vevuvez_Geometry_point_count": (ctypes.c_uint64, [H]),
        "Vevuvez_Geometry_uv_planar": (I32, [H, I32]),
        "Vevuvez_Geometry_uv_cylindrical": (I32, [H, I32]),
        "Vevuvez_Geometry_uv_spherical": (I32, [H, I32]),
        "Vevuvez_Geometry_uv_box": (I32, [H]),
        "Vevuvez_Geometry_uv_triplanar": (I32, [H, F32]),
        "Vevuvez_Geometry_uv_camera_project": (I32, [H, ctypes.POINTER(F32)]),
        "Vevuvez_Geometry_uv_fit": (I32, [H]),
        "Vevuvez_Geometry_uv_flip": (I32, [H, I32, I32]),
        "Vevuvez_Geometry_uv_rotate": (I32, [H, F32]),
        "Vevuvez_Geometry_uv_transform": (I32, [H, Vec2, Vec2]),
        "Vevuvez_Geometry_project_to_uvs": (I32, [H, F32]),
    }
    return sf_ctypes.load(sig)


class UvExports(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def grid(self, nx, ny):
        """nx x ny unit quads on z = 0, points row by row."""
        g = self.lib.Vevuvez_Geometry_create()
        self.addCleanup(self.lib.Duvezaz_uravovu_didoradu, g)
        for j in range(ny + 1):
            for i in range(nx + 1):
                self.lib.Vevuvez_Geometry_add_point(g, i, j, 0)
        for j in range(ny):
            for i in range(nx):
                a = j * (nx + 1) + i
                self.lib.Vevuvez_Geometry_add_quad(g, a, a + 1, a + nx + 2, a + nx + 1)
        return g

    def corner_uvs(self, g):
        """(u, v) per corner and each corner's point."""
        _, got = read_back(self.lib, g)
        idx = got["uv_indices"]
        return got["uv_u"][idx], got["uv_v"][idx], got["corner_indices"]

    def test_null_handle_returns_zero(self):
        self.assertEqual(self.lib.Vevuvez_Geometry_uv_planar(None, 2), 0)
        self.assertEqual(self.lib.Vevuvez_Geometry_uv_transform(None, Vec2(0, 0), Vec2(2, 2)), 0)

    def test_planar_axis_clamps(self):
        g = self.grid(4, 2)
        for axis, u_scale, v_scale in ((7, 4, 2), (2, 4, 2), (-1, 2, 0), (1, 4, 0)):
            self.assertEqual(self.lib.Vevuvez_Geometry_uv_planar(g, axis), 1)
            u, v, pts = self.corner_uvs(g)
            x, y = pts % 5, pts // 5
            if axis in (7, 2):
                np.testing.assert_allclose(u, x / u_scale, err_msg=str(axis))
                np.testing.assert_allclose(v, y / v_scale, err_msg=str(axis))
            else:
                np.testing.assert_allclose(u, (y / 2) if axis == -1 else (x / 4), err_msg=str(axis))
                np.testing.assert_array_equal(v, 0, err_msg=str(axis))

    def test_transform_by_value_and_edits_mark_the_hash_stale(self):
        g = self.grid(2, 2)
        self.lib.Vevuvez_Geometry_uv_planar(g, 2)
        h0 = self.lib.Vevuvez_Geometry_hash(g)
        self.assertEqual(self.lib.Vevuvez_Geometry_uv_transform(g, Vec2(1.0, -2.0), Vec2(3.0, 0.5)), 1)
        u, v, pts = self.corner_uvs(g)
        x, y = pts % 3, pts // 3
        np.testing.assert_allclose(u, x / 2 * 3 + 1)
        np.testing.assert_allclose(v, y / 2 * 0.5 - 2)
        self.assertNotEqual(self.lib.Vevuvez_Geometry_hash(g), h0)
        self.assertEqual(self.lib.Vevuvez_Geometry_uv_fit(g), 1)
        self.assertEqual(self.lib.Vevuvez_Geometry_uv_flip(g, 5, 0), 1)  # non-zero counts as 1
        self.assertEqual(self.lib.Vevuvez_Geometry_uv_rotate(g, math.pi), 1)
        u2, v2, _ = self.corner_uvs(g)
        np.testing.assert_allclose(u2, x / 2, atol=1e-6)       # flipped, then turned back
        np.testing.assert_allclose(v2, 1 - y / 2, atol=1e-6)

    def test_camera_matrix_by_pointer_and_null_identity(self):
        g = self.grid(2, 1)
        self.assertEqual(self.lib.Vevuvez_Geometry_uv_camera_project(g, None), 1)
        u, v, pts = self.corner_uvs(g)
        np.testing.assert_allclose(u, (pts % 3) * 0.5 + 0.5)
        scale = (F32 * 16)(0.5, 0, 0, 0, 0, 0.25, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)
        self.lib.Vevuvez_Geometry_uv_camera_project(g, scale)
        u, v, pts = self.corner_uvs(g)
        np.testing.assert_allclose(v, (pts // 3) * 0.125 + 0.5)

    def test_project_to_uvs_flattens(self):
        g = self.grid(2, 2)
        self.lib.Vevuvez_Geometry_uv_cylindrical(g, 0)
        self.assertEqual(self.lib.Vevuvez_Geometry_project_to_uvs(g, 1.0), 1)
        n = self.lib.Vevuvez_Geometry_point_count(g)
        xyz = (F32 * (3 * n))()
        self.assertEqual(self.lib.Vevuvez_Geometry_write_positions_xyz(g, xyz, n), 1)
        self.assertTrue(np.all(np.array(xyz[2::3]) == 0.0))


if __name__ == "__main__":
    unittest.main()
