"""Welding and transfer through ctypes: the in-place exports change the
target handle only, report 1 for any live handle and 0 for NULL, and the
values arrive as the scripting layer reads them back."""
import ctypes
import unittest

import numpy as np

import sf_ctypes
from sf_ctypes import H, U64, I32, F32
from test_geometry_zw import ZwMesh, descriptor

PF = ctypes.POINTER(F32)


def load():
    sig = {
        "Vevuvez_Geometry_create": (H, []),
        "Vevuvez_Geometry_add_point": (I32, [H, F32, F32, F32]),
        "Vevuvez_Geometry_add_face": (I32, [H, ctypes.POINTER(I32), U64]),
        "Vevuvez_Geometry_point_count": (U64, [H]),
        "Vevuvez_Geometry_face_count": (U64, [H]),
        "Vevuvez_Geometry_hash": (U64, [H]),
        "Vevuvez_Geometry_write_positions_xyz": (I32, [H, PF, U64]),
        "Vevuvez_Geometry_merge_vertices": (I32, [H, F32, I32]),
        "Vevuvez_Geometry_transfer_normals": (I32, [H, H, F32]),
        "Vevuvez_Geometry_transfer_colors": (I32, [H, H, F32]),
        "Vevuvez_Geometry_transfer_uvs": (I32, [H, H, F32]),
        "Vevuvez_Geometry_set_normals_from_array": (I32, [H, H, I32]),
        "Vevuvez_Geometry_copy_vertex_normals": (H, [H]),
        "Vevuvez_Geometry_from_zw": (H, [ctypes.POINTER(ZwMesh)]),
        "Vevuvez_Geometry_to_zw": (I32, [H, ctypes.POINTER(ZwMesh)]),
        "Vevuvez_VectorArray_from_xyz": (H, [PF, U64]),
        "Vevuvez_VectorArray_write_xyz": (I32, [H, PF, U64]),
        "Vevuvez_VectorArray_count": (U64, [H]),
        "Vevuvez_release_vector_array": (None, [H]),
        "Duvezaz_uravovu_didoradu": (None, [H]),
    }
    return sf_ctypes.load(sig)


def fptr(a):
    return a.ctypes.data_as(PF)


class WeldTransferTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def mesh(self, points, faces):
        lib = self.lib
        g = lib.Vevuvez_Geometry_create()
        for p in points:
            lib.Vevuvez_Geometry_add_point(g, *p)
        for f in faces:
            lib.Vevuvez_Geometry_add_face(g, (I32 * len(f))(*f), len(f))
        self.addCleanup(lib.Duvezaz_uravovu_didoradu, g)
        return g

    def positions(self, g):
        n = self.lib.Vevuvez_Geometry_point_count(g)
        out = np.zeros(3 * n, np.float32)
        self.assertEqual(self.lib.Vevuvez_Geometry_write_positions_xyz(g, fptr(out), n), 1)
        return out.reshape(n, 3)

    def test_merge_closes_a_seam_and_chains_to_the_mean(self):
        lib = self.lib
        # Two quads with their own copies of the shared edge.
        g = self.mesh([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (1, 0, 0), (2, 0, 0), (2, 1, 0), (1, 1, 0)],
                      [(0, 1, 2, 3), (4, 5, 6, 7)])
        before = lib.Vevuvez_Geometry_hash(g)
        self.assertEqual(lib.Vevuvez_Geometry_merge_vertices(g, 1e-4, 0), 1)
        self.assertEqual(lib.Vevuvez_Geometry_point_count(g), 6)
        self.assertEqual(lib.Vevuvez_Geometry_face_count(g), 2)
        self.assertNotEqual(lib.Vevuvez_Geometry_hash(g), before)

        chain = self.mesh([(0, 0, 0), (0.9, 0, 0), (1.8, 0, 0), (9, 9, 9)], [])
        self.assertEqual(lib.Vevuvez_Geometry_merge_vertices(chain, 1.0, 0), 1)
        p = self.positions(chain)
        self.assertEqual(len(p), 2)
        self.assertAlmostEqual(float(p[0, 0]), 0.9, places=6)

    def test_merge_edge_cases(self):
        lib = self.lib
        self.assertEqual(lib.Vevuvez_Geometry_merge_vertices(None, 1.0, 0), 0)
        g = self.mesh([(0, 0, 0), (0, 0, 0), (1, 0, 0)], [(0, 2, 1)])
        for bad in (0.0, -1.0, float("nan"), float("inf")):
            self.assertEqual(lib.Vevuvez_Geometry_merge_vertices(g, bad, 0), 1)
            self.assertEqual(lib.Vevuvez_Geometry_point_count(g), 3)
        # Connected: the coincident points 0 and 1 share the triangle's
        # closing edge, so they merge and the triangle collapses.
        self.assertEqual(lib.Vevuvez_Geometry_merge_vertices(g, 0.5, 1), 1)
        self.assertEqual(lib.Vevuvez_Geometry_point_count(g), 2)
        self.assertEqual(lib.Vevuvez_Geometry_face_count(g), 0)

    def test_transfer_normals_blends_at_the_closest_surface_point(self):
        lib = self.lib
        src = self.mesh([(0, 0, 0), (1, 0, 0), (0, 1, 0)], [(0, 1, 2)])
        normals = np.array([0, 0, 1, 1, 0, 0, 0, 0, 1], np.float32)
        arr = lib.Vevuvez_VectorArray_from_xyz(fptr(normals), 3)
        self.assertEqual(lib.Vevuvez_Geometry_set_normals_from_array(src, arr, 0), 1)
        lib.Vevuvez_release_vector_array(arr)
        dst = self.mesh([(0.5, 0, 2), (0, 0.5, 0), (0, 0, 50)], [])
        self.assertEqual(lib.Vevuvez_Geometry_transfer_normals(dst, src, 10.0), 1)
        out = lib.Vevuvez_Geometry_copy_vertex_normals(dst)
        got = np.zeros(9, np.float32)
        self.assertEqual(lib.Vevuvez_VectorArray_write_xyz(out, fptr(got), 3), 1)
        lib.Vevuvez_release_vector_array(out)
        got = got.reshape(3, 3)
        np.testing.assert_allclose(got[0], [np.sqrt(0.5), 0, np.sqrt(0.5)], atol=1e-6)
        np.testing.assert_allclose(got[1], [0, 0, 1], atol=1e-6)
        np.testing.assert_allclose(got[2], [0, 0, 0], atol=0)  # beyond the limit: no value
        self.assertEqual(lib.Vevuvez_Geometry_transfer_normals(None, src, 0), 0)
        self.assertEqual(lib.Vevuvez_Geometry_transfer_normals(dst, None, 0), 0)

    def test_transfer_colors_and_uvs_of_a_linear_field(self):
        lib = self.lib
        f32, i32 = np.float32, np.int32
        # Source: a 2 x 1 quad strip with colour and uv linear in x and y.
        x = np.array([0, 1, 2, 0, 1, 2], f32)
        y = np.array([0, 0, 0, 1, 1, 1], f32)
        arrays = {
            "positions_x": x, "positions_y": y, "positions_z": np.zeros(6, f32),
            "face_sizes": np.array([4, 4], i32), "corner_indices": np.array([0, 1, 4, 3, 1, 2, 5, 4], i32),
            "colors_r": x / 2, "colors_g": y, "colors_b": np.ones(6, f32),
            "uv_u": x / 4, "uv_v": y / 2, "uv_w": np.full(6, 3, f32),
            "uv_indices": np.array([0, 1, 4, 3, 1, 2, 5, 4], i32), "uv_face_sizes": np.array([4, 4], i32),
        }
        counts = {"point_count": 6, "face_count": 2, "corner_count": 8, "uv_count": 6, "has_colors": 1, "has_uvs": 1}
        m = descriptor(counts, arrays)
        src = lib.Vevuvez_Geometry_from_zw(ctypes.byref(m))
        self.assertTrue(src)
        self.addCleanup(lib.Duvezaz_uravovu_didoradu, src)
        dst = self.mesh([(0.5, 0.25, 0.1), (1.5, 0.75, 0), (1.25, 0.5, -0.2)], [(0, 1, 2)])
        self.assertEqual(lib.Vevuvez_Geometry_transfer_colors(dst, src, 0), 1)
        self.assertEqual(lib.Vevuvez_Geometry_transfer_uvs(dst, src, 0), 1)
        first = ZwMesh()
        self.assertEqual(lib.Vevuvez_Geometry_to_zw(dst, ctypes.byref(first)), 1)
        self.assertEqual(first.has_colors, 1)
        self.assertEqual(first.has_uvs, 1)
        n, c, nuv = first.point_count, first.corner_count, first.uv_count
        out = {k: np.zeros(max(v, 1), f32) for k, v in
               {"positions_x": n, "positions_y": n, "positions_z": n, "colors_r": n, "colors_g": n, "colors_b": n,
                "alpha": n, "uv_u": nuv, "uv_v": nuv, "uv_w": nuv}.items()}
        out.update({"face_sizes": np.zeros(1, i32), "corner_indices": np.zeros(c, i32),
                    "uv_indices": np.zeros(c, i32), "uv_face_sizes": np.zeros(1, i32)})
        second = descriptor({}, out)
        self.assertEqual(lib.Vevuvez_Geometry_to_zw(dst, ctypes.byref(second)), 1)
        px, py = out["positions_x"][:n], out["positions_y"][:n]
        np.testing.assert_allclose(out["colors_r"][:n], px / 2, atol=1e-5)
        np.testing.assert_allclose(out["colors_g"][:n], py, atol=1e-5)
        for corner in range(c):
            p = out["corner_indices"][corner]
            uv = out["uv_indices"][corner]
            self.assertAlmostEqual(float(out["uv_u"][uv]), float(px[p]) / 4, places=5)
            self.assertAlmostEqual(float(out["uv_v"][uv]), float(py[p]) / 2, places=5)
            self.assertEqual(float(out["uv_w"][uv]), 0.0)
        self.assertEqual(lib.Vevuvez_Geometry_transfer_uvs(None, src, 0), 0)
        self.assertEqual(lib.Vevuvez_Geometry_transfer_colors(dst, None, 0), 0)


if __name__ == "__main__":
    unittest.main()
