"""The deformer exports through ctypes, as the scripting layer calls them:
axis conventions of the plain and extended forms, hash handling, positions
and size matching, checked with numpy."""
import ctypes
import unittest

import numpy as np

import sf_ctypes
from sf_ctypes import H, U64, I32, F32

PF = ctypes.POINTER(F32)


class MatchSizeOptions(ctypes.Structure):
    _fields_ = [
        ("target_center", F32 * 3),
        ("target_size", F32 * 3),
        ("source_anchor", F32 * 3),
        ("target_anchor", F32 * 3),
        ("extra_offset", F32 * 3),
        ("margin", F32 * 3),
        ("axis_mask", ctypes.c_uint32),
        ("fit_mode", ctypes.c_uint32),
    ]


AXIS = [H, I32, F32, F32, F32, F32, I32]  # handle, axis, angle, pivot, use_centre


def load():
    sig = {
        "Vevuvez_Geometry_create": (H, []),
        "Duvezaz_uravovu_didoradu": (None, [H]),
        "Vevuvez_Geometry_add_point": (I32, [H, F32, F32, F32]),
        "Vevuvez_Geometry_add_quad": (I32, [H, I32, I32, I32, I32]),
        "Vevuvez_Geometry_point_count": (U64, [H]),
        "Vevuvez_Geometry_hash": (U64, [H]),
        "Vevuvez_Geometry_write_positions_xyz": (I32, [H, PF, U64]),
        "Vevuvez_VectorArray_from_xyz": (H, [PF, U64]),
        "Vevuvez_release_vector_array": (None, [H]),
        "Vevuvez_Geometry_twist": (I32, AXIS),
        "Vevuvez_Geometry_twist_ex": (I32, [H, I32, F32, F32, F32, I32, F32, F32, F32, I32]),
        "Vevuvez_Geometry_bend_ex": (I32, [H, I32, I32, F32, F32, F32, I32, F32, F32, F32, I32]),
        "Vevuvez_Geometry_bend_laplacian": (I32, [H, I32, I32, F32, F32, F32, I32, F32, F32, F32, I32]),
        "Vevuvez_Geometry_spherize": (I32, [H, F32, F32, F32, F32, F32, I32]),
        "Vevuvez_Geometry_relax": (I32, [H, I32, F32, I32, F32]),
        "Vevuvez_Geometry_set_vertex_positions": (I32, [H, H]),
        "Vevuvez_Geometry_match_size": (I32, [H, ctypes.POINTER(MatchSizeOptions)]),
    }
    return sf_ctypes.load(sig)


def fptr(a):
    return a.ctypes.data_as(PF)


class Deformers(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def grid(self, nx, ny, nz=1):
        """Points of an nx x ny x nz lattice of unit steps, quads on each z layer."""
        lib = self.lib
        g = lib.Vevuvez_Geometry_create()
        self.addCleanup(lib.Duvezaz_uravovu_didoradu, g)
        for k in range(nz + 1):
            for j in range(ny + 1):
                for i in range(nx + 1):
                    lib.Vevuvez_Geometry_add_point(g, float(i), float(j), float(k))
        row, layer = nx + 1, (nx + 1) * (ny + 1)
        for k in range(nz + 1):
            for j in range(ny):
                for i in range(nx):
                    a = k * layer + j * row + i
                    lib.Vevuvez_Geometry_add_quad(g, a, a + 1, a + row + 1, a + row)
        return g

    def positions(self, g):
        n = self.lib.Vevuvez_Geometry_point_count(g)
        out = np.zeros(3 * n, dtype=np.float32)
        self.assertEqual(self.lib.Vevuvez_Geometry_write_positions_xyz(g, fptr(out), 3 * n), 1)
        return out.reshape(n, 3)

    def test_axis_minus_one_is_z_for_plain_and_x_for_extended(self):
        lib = self.lib
        # Plain twist with axis -1 turns about z: z is kept.
        a = self.grid(3, 2, 2)
        before = self.positions(a)
        self.assertEqual(lib.Vevuvez_Geometry_twist(a, -1, 90.0, 0, 0, 0, 1), 1)
        after = self.positions(a)
        np.testing.assert_array_equal(after[:, 2], before[:, 2])
        self.assertFalse(np.array_equal(after[:, 0], before[:, 0]))
        # The extended form clamps -1 to x: x is kept.
        b = self.grid(3, 2, 2)
        self.assertEqual(lib.Vevuvez_Geometry_twist_ex(b, -1, 90.0, 0.0, 1.0, 0, 0, 0, 0, 1), 1)
        after = self.positions(b)
        np.testing.assert_array_equal(after[:, 0], before[:, 0])
        self.assertFalse(np.array_equal(after[:, 1], before[:, 1]))

    def test_bend_ex_with_equal_axes_bends_along_z_towards_y(self):
        g = self.grid(2, 2, 4)
        before = self.positions(g)
        self.assertEqual(self.lib.Vevuvez_Geometry_bend_ex(g, 2, 2, 90.0, 0.0, 1.0, 0, 0, 0, 0, 0), 1)
        after = self.positions(g)
        np.testing.assert_array_equal(after[:, 0], before[:, 0])
        self.assertFalse(np.array_equal(after[:, 1], before[:, 1]))

    def test_in_place_exports_refresh_the_hash_and_null_gives_zero(self):
        lib = self.lib
        g = self.grid(4, 4)
        h0 = lib.Vevuvez_Geometry_hash(g)
        self.assertEqual(lib.Vevuvez_Geometry_spherize(g, 0.5, 0.0, 0, 0, 0, 1), 1)
        self.assertNotEqual(lib.Vevuvez_Geometry_hash(g), h0)
        self.assertEqual(lib.Vevuvez_Geometry_spherize(None, 0.5, 0.0, 0, 0, 0, 1), 0)
        self.assertEqual(lib.Vevuvez_Geometry_relax(None, 1, 0.5, 0, 0.0), 0)

    def test_laplacian_zero_bend_keeps_the_mesh(self):
        g = self.grid(6, 3)
        before = self.positions(g)
        self.assertEqual(self.lib.Vevuvez_Geometry_bend_laplacian(g, 0, 1, 0.0, 0.0, 1.0, 0, 0, 0, 0, 0), 1)
        np.testing.assert_allclose(self.positions(g), before, atol=1e-5)

    def test_relax_with_pinned_border_moves_only_the_inside(self):
        g = self.grid(4, 4)
        lib = self.lib
        pts = self.positions(g)
        pts[12, 2] = 1.0  # raise the middle point
        arr = lib.Vevuvez_VectorArray_from_xyz(fptr(np.ascontiguousarray(pts.ravel())), len(pts))
        self.addCleanup(lib.Vevuvez_release_vector_array, arr)
        self.assertEqual(lib.Vevuvez_Geometry_set_vertex_positions(g, arr), 1)
        self.assertEqual(lib.Vevuvez_Geometry_relax(g, 2, 0.5, 1, 0.0), 1)
        after = self.positions(g)
        border = [i for i in range(25) if i % 5 in (0, 4) or i // 5 in (0, 4)]
        np.testing.assert_array_equal(after[border], pts[border])
        self.assertLess(after[12, 2], 1.0)

    def test_set_vertex_positions_checks_the_length(self):
        lib = self.lib
        g = self.grid(2, 1)
        before = self.positions(g)
        h0 = lib.Vevuvez_Geometry_hash(g)
        short = np.zeros(3 * (len(before) - 1), dtype=np.float32)
        arr = lib.Vevuvez_VectorArray_from_xyz(fptr(short), len(before) - 1)
        self.addCleanup(lib.Vevuvez_release_vector_array, arr)
        self.assertEqual(lib.Vevuvez_Geometry_set_vertex_positions(g, arr), 0)
        np.testing.assert_array_equal(self.positions(g), before)
        moved = np.ascontiguousarray((before + 1.0).ravel())
        arr2 = lib.Vevuvez_VectorArray_from_xyz(fptr(moved), len(before))
        self.addCleanup(lib.Vevuvez_release_vector_array, arr2)
        self.assertEqual(lib.Vevuvez_Geometry_set_vertex_positions(g, arr2), 1)
        np.testing.assert_array_equal(self.positions(g), before + 1.0)
        self.assertNotEqual(lib.Vevuvez_Geometry_hash(g), h0)
        self.assertEqual(lib.Vevuvez_Geometry_set_vertex_positions(g, None), 0)

    def test_match_size_fills_and_refuses_mask_8(self):
        lib = self.lib
        g = self.grid(1, 2)  # 1 x 2 x 1
        o = MatchSizeOptions()
        o.target_size[:] = [4.0, 4.0, 4.0]
        o.fit_mode = 1
        self.assertEqual(lib.Vevuvez_Geometry_match_size(g, ctypes.byref(o)), 1)
        p = self.positions(g)
        np.testing.assert_allclose(p.max(axis=0) - p.min(axis=0), [4.0, 8.0, 4.0])
        h = lib.Vevuvez_Geometry_hash(g)
        o.axis_mask = 8
        self.assertEqual(lib.Vevuvez_Geometry_match_size(g, ctypes.byref(o)), 0)
        self.assertEqual(lib.Vevuvez_Geometry_match_size(g, None), 0)
        np.testing.assert_array_equal(self.positions(g), p)
        self.assertEqual(lib.Vevuvez_Geometry_hash(g), h)


if __name__ == "__main__":
    unittest.main()
