"""Face offsets, extrusion and copies through ctypes: counts through the
exports (NULL face list meaning every face), and the Euler convention of
the copies checked against numpy's Ry @ Rx @ Rz."""
import ctypes
import unittest

import numpy as np

import sf_ctypes
from sf_ctypes import H, U64, I32, F32

PF = ctypes.POINTER(F32)
PI = ctypes.POINTER(I32)


def load():
    sig = {
        "Vevuvez_Geometry_create": (H, []),
        "Vevuvez_Geometry_add_point": (I32, [H, F32, F32, F32]),
        "Vevuvez_Geometry_add_face": (I32, [H, PI, U64]),
        "Vevuvez_Geometry_point_count": (U64, [H]),
        "Vevuvez_Geometry_face_count": (U64, [H]),
        "Vevuvez_Geometry_write_positions_xyz": (I32, [H, PF, U64]),
        "Vevuvez_Geometry_inset_faces": (I32, [H, PI, U64, F32, I32]),
        "Vevuvez_Geometry_poke_faces": (I32, [H, PI, U64, F32, I32]),
        "Vevuvez_Geometry_shell": (I32, [H, F32, F32, I32]),
        "Vevuvez_Geometry_extrude_faces": (I32, [H, PI, U64, F32, F32, F32, I32]),
        "Vevuvez_Geometry_copy_to_points": (H, [H, H, H, H, H]),
        "Vevuvez_Geometry_copy_to_components": (H, [H, H, I32, I32, F32, F32, F32, F32, F32, F32, F32, F32, I32, H]),
        "Vevuvez_Geometry_copy_positions": (H, [H]),
        "Vevuvez_VectorArray_from_xyz": (H, [PF, U64]),
        "Vevuvez_VectorArray_count": (U64, [H]),
        "Vevuvez_release_vector_array": (None, [H]),
        "Duvezaz_uravovu_didoradu": (None, [H]),
    }
    return sf_ctypes.load(sig)


def euler(deg):
    x, y, z = np.radians(deg)
    rx = np.array([[1, 0, 0], [0, np.cos(x), -np.sin(x)], [0, np.sin(x), np.cos(x)]])
    ry = np.array([[np.cos(y), 0, np.sin(y)], [0, 1, 0], [-np.sin(y), 0, np.cos(y)]])
    rz = np.array([[np.cos(z), -np.sin(z), 0], [np.sin(z), np.cos(z), 0], [0, 0, 1]])
    return ry @ rx @ rz


CUBE_POINTS = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]
CUBE_FACES = [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)]


class OffsetsCopiesTest(unittest.TestCase):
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

    def counts(self, g):
        return self.lib.Vevuvez_Geometry_point_count(g), self.lib.Vevuvez_Geometry_face_count(g)

    def positions(self, g):
        n = self.lib.Vevuvez_Geometry_point_count(g)
        out = np.zeros(3 * n, dtype=np.float32)
        self.assertEqual(self.lib.Vevuvez_Geometry_write_positions_xyz(g, out.ctypes.data_as(PF), 3 * n), 1)
        return out.reshape(-1, 3)

    def vectors(self, rows):
        a = np.ascontiguousarray(np.asarray(rows, dtype=np.float32).reshape(-1))
        h = self.lib.Vevuvez_VectorArray_from_xyz(a.ctypes.data_as(PF), len(a) // 3)
        self.addCleanup(self.lib.Vevuvez_release_vector_array, h)
        return h

    def test_offset_counts_through_the_exports(self):
        lib = self.lib
        cases = [
            ("inset region", lambda g: lib.Vevuvez_Geometry_inset_faces(g, None, 0, 0.1, 0), (8, 6)),
            ("inset individual", lambda g: lib.Vevuvez_Geometry_inset_faces(g, None, 0, 0.1, 1), (32, 30)),
            ("poke", lambda g: lib.Vevuvez_Geometry_poke_faces(g, None, 0, 0.2, 1), (14, 24)),
            ("shell", lambda g: lib.Vevuvez_Geometry_shell(g, 0.1, 0.0, 0), (16, 12)),
            ("extrude all", lambda g: lib.Vevuvez_Geometry_extrude_faces(g, None, 0, 1.0, 0.0, 0.0, 1), (8, 6)),
            ("extrude one", lambda g: lib.Vevuvez_Geometry_extrude_faces(g, (I32 * 1)(1), 1, 1.0, 0.0, 0.0, 1),
             (12, 10)),
        ]
        for name, op, want in cases:
            with self.subTest(name):
                g = self.mesh(CUBE_POINTS, CUBE_FACES)
                self.assertEqual(op(g), 1)
                self.assertEqual(self.counts(g), want)
        self.assertEqual(lib.Vevuvez_Geometry_inset_faces(None, None, 0, 0.1, 0), 0)
        self.assertEqual(lib.Vevuvez_Geometry_shell(None, 0.1, 0.0, 0), 0)

    def test_copy_rotation_is_ry_rx_rz(self):
        rng = np.random.default_rng(5)
        angles = rng.uniform(-180, 180, size=(6, 3)).astype(np.float32)
        where = rng.uniform(-3, 3, size=(6, 3)).astype(np.float32)
        tri = self.mesh([(0, 0, 0), (1, 0, 0), (0, 1, 0)], [(0, 1, 2)])
        out = self.lib.Vevuvez_Geometry_copy_to_points(tri, self.vectors(where), self.vectors(angles), None, None)
        self.assertTrue(out)
        self.addCleanup(self.lib.Duvezaz_uravovu_didoradu, out)
        got = self.positions(out).reshape(6, 3, 3)
        for k in range(6):
            r = euler(angles[k].astype(np.float64))
            np.testing.assert_allclose(got[k][1] - got[k][0], r[:, 0], atol=1e-5)
            np.testing.assert_allclose(got[k][2] - got[k][0], r[:, 1], atol=1e-5)
            np.testing.assert_allclose(got[k][0], where[k], atol=1e-6)

    def test_component_frames_put_local_y_on_the_normal(self):
        # A tilted quad and a triangle: each copy's +Y follows the face's normal.
        pts = [(0, 0, 0), (1, 0, 0.5), (1, 1, 0.8), (0, 1, 0.2), (2, 0, 0), (3, 1, 1), (2, 2, -1)]
        faces = [(0, 1, 2, 3), (4, 5, 6)]
        target = self.mesh(pts, faces)
        tri = self.mesh([(0, 0, 0), (1, 0, 0), (0, 1, 0)], [(0, 1, 2)])
        out = self.lib.Vevuvez_Geometry_copy_to_components(tri, target, 2, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, None)
        self.assertTrue(out)
        self.addCleanup(self.lib.Duvezaz_uravovu_didoradu, out)
        got = self.positions(out).reshape(2, 3, 3)
        p = np.asarray(pts, dtype=np.float64)
        for k, f in enumerate(faces):
            v = p[list(f)]
            n = np.zeros(3)
            for i in range(len(f)):
                a, b = v[i], v[(i + 1) % len(f)]
                n += [(a[1] - b[1]) * (a[2] + b[2]), (a[2] - b[2]) * (a[0] + b[0]), (a[0] - b[0]) * (a[1] + b[1])]
            n /= np.linalg.norm(n)
            np.testing.assert_allclose(got[k][0], v.mean(axis=0), atol=1e-5)
            np.testing.assert_allclose(got[k][2] - got[k][0], n, atol=1e-5)
            self.assertAlmostEqual(float(np.dot(got[k][1] - got[k][0], n)), 0.0, places=5)

    def test_copy_positions(self):
        g = self.mesh(CUBE_POINTS, CUBE_FACES)
        a = self.lib.Vevuvez_Geometry_copy_positions(g)
        self.addCleanup(self.lib.Vevuvez_release_vector_array, a)
        self.assertEqual(self.lib.Vevuvez_VectorArray_count(a), 8)
        self.assertIsNone(self.lib.Vevuvez_Geometry_copy_positions(None))


if __name__ == "__main__":
    unittest.main()
