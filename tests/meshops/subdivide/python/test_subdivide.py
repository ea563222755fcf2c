"""Subdivision through ctypes: passes in place with the counts and points
the rules give, levels below 1 run one pass, a failing pass or levels whose
result cannot fit return 0 and leave the mesh alone, and a NULL handle
gives 0."""
import ctypes
import random
import subprocess
import sys
import unittest

try:
    import resource
except ImportError:
    resource = None

import numpy as np

import sf_ctypes
from sf_ctypes import H, U64, I32, F32

PI = ctypes.POINTER(I32)
PF = ctypes.POINTER(F32)


def load():
    return sf_ctypes.load({
        "Vevuvez_Geometry_create": (H, []),
        "Duvezaz_uravovu_didoradu": (None, [H]),
        "Vevuvez_Geometry_add_point": (I32, [H, F32, F32, F32]),
        "Vevuvez_Geometry_add_face": (I32, [H, PI, U64]),
        "Vevuvez_Geometry_create_cube": (H, [F32, F32, F32, I32, I32, I32]),
        "Vevuvez_Geometry_point_count": (U64, [H]),
        "Vevuvez_Geometry_face_count": (U64, [H]),
        "Vevuvez_Geometry_corner_count": (U64, [H]),
        "Vevuvez_Geometry_hash": (U64, [H]),
        "Vevuvez_Geometry_write_positions_xyz": (I32, [H, PF, U64]),
        "Vevuvez_Geometry_write_corner_indices": (I32, [H, PI, U64]),
        "Vevuvez_Geometry_subdivide": (I32, [H, I32, I32]),
    })


class Subdivide(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def mesh(self, points, faces):
        lib = self.lib
        g = lib.Vevuvez_Geometry_create()
        self.addCleanup(lib.Duvezaz_uravovu_didoradu, g)
        for p in points:
            lib.Vevuvez_Geometry_add_point(g, *map(float, p))
        for f in faces:
            buf = (I32 * len(f))(*f)
            lib.Vevuvez_Geometry_add_face(g, buf, len(f))
        return g

    def positions(self, g):
        n = self.lib.Vevuvez_Geometry_point_count(g)
        out = np.zeros(3 * n, np.float32)
        self.assertEqual(self.lib.Vevuvez_Geometry_write_positions_xyz(g, out.ctypes.data_as(PF), n), 1)
        return out.reshape(n, 3)

    def counts(self, g):
        lib = self.lib
        return (lib.Vevuvez_Geometry_point_count(g), lib.Vevuvez_Geometry_face_count(g),
                lib.Vevuvez_Geometry_corner_count(g))

    def test_linear_quad(self):
        g = self.mesh([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)], [(0, 1, 2, 3)])
        self.assertEqual(self.lib.Vevuvez_Geometry_subdivide(g, 0, 1), 1)
        self.assertEqual(self.counts(g), (9, 4, 16))
        corners = np.zeros(16, np.int32)
        self.lib.Vevuvez_Geometry_write_corner_indices(g, corners.ctypes.data_as(PI), 16)
        self.assertEqual(list(corners[:4]), [0, 4, 8, 7])
        np.testing.assert_allclose(self.positions(g)[8], (0.5, 0.5, 0))

    def test_levels_below_one_run_one_pass(self):
        for levels in (0, -3):
            g = self.mesh([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)], [(0, 1, 2, 3)])
            self.assertEqual(self.lib.Vevuvez_Geometry_subdivide(g, 1, levels), 1)
            self.assertEqual(self.lib.Vevuvez_Geometry_face_count(g), 4)

    def test_smooth_cube_two_levels(self):
        lib = self.lib
        g = lib.Vevuvez_Geometry_create_cube(2.0, 2.0, 2.0, 1, 1, 1)
        self.addCleanup(lib.Duvezaz_uravovu_didoradu, g)
        before = lib.Vevuvez_Geometry_hash(g)
        self.assertEqual(lib.Vevuvez_Geometry_subdivide(g, 1, 2), 1)
        self.assertNotEqual(lib.Vevuvez_Geometry_hash(g), before)
        p, f, c = self.counts(g)
        self.assertEqual(f, 96)
        self.assertEqual(c, 384)
        # Smoothing pulls every point inside the box but keeps it symmetric.
        pts = self.positions(g)
        self.assertLess(np.abs(pts).max(), 1.0)
        np.testing.assert_allclose(np.sort(pts[:, 0]), np.sort(-pts[:, 0]), atol=1e-6)

    def test_failing_pass_leaves_the_mesh(self):
        lib = self.lib
        g = self.mesh([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0)], [(0, 1, 2, 3), (0, 1, 1, 2)])
        before = self.counts(g)
        self.assertEqual(lib.Vevuvez_Geometry_subdivide(g, 1, 2), 0)
        self.assertEqual(self.counts(g), before)

    def state(self, g):
        return self.counts(g) + (self.lib.Vevuvez_Geometry_hash(g),)

    def test_levels_that_cannot_fit_are_refused_with_the_mesh_as_it_was(self):
        lib = self.lib
        g = lib.Vevuvez_Geometry_create_cube(1.0, 1.0, 1.0, 1, 1, 1)
        self.addCleanup(lib.Duvezaz_uravovu_didoradu, g)
        before = self.state(g)
        rng = random.Random(12)
        levels = [14, 20, 10 ** 6, 2 ** 31 - 1] + [rng.randint(14, 2 ** 31 - 1) for _ in range(12)]
        for n in levels:
            for smooth in (0, 1):
                self.assertEqual(lib.Vevuvez_Geometry_subdivide(g, smooth, n), 0, n)
                self.assertEqual(self.state(g), before, n)
        self.assertEqual(lib.Vevuvez_Geometry_subdivide(g, 1, 3), 1)
        self.assertEqual(lib.Vevuvez_Geometry_face_count(g), 6 * 4 ** 3)

    @unittest.skipUnless(resource is not None, "needs an address-space limit")
    def test_twelve_levels_under_two_gib_answer_0_with_the_mesh_as_it_was(self):
        # 100,663,296 faces cannot be held under the limit; a child process
        # carries the limit so that this one keeps its own.
        child = (
            "import ctypes as C, sys\n"
            "L = C.CDLL(sys.argv[1])\n"
            "L.Vevuvez_Geometry_create_cube.restype = C.c_void_p\n"
            "L.Vevuvez_Geometry_create_cube.argtypes = [C.c_float] * 3 + [C.c_int32] * 3\n"
            "for n in ('subdivide', 'face_count', 'point_count', 'hash'):\n"
            "    f = getattr(L, 'Vevuvez_Geometry_' + n)\n"
            "    f.restype = C.c_int32 if n == 'subdivide' else C.c_uint64\n"
            "    f.argtypes = [C.c_void_p] + ([C.c_int32, C.c_int32] if n == 'subdivide' else [])\n"
            "g = L.Vevuvez_Geometry_create_cube(1, 1, 1, 1, 1, 1)\n"
            "state = lambda: (L.Vevuvez_Geometry_face_count(g), L.Vevuvez_Geometry_point_count(g),"
            " L.Vevuvez_Geometry_hash(g))\n"
            "before = state()\n"
            "rc = L.Vevuvez_Geometry_subdivide(g, 1, 12)\n"
            "print(rc, state() == before, state()[0])\n")
        limit = 2 << 30

        def cap():
            resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

        out = subprocess.run([sys.executable, "-c", child, sf_ctypes.LIB], capture_output=True, text=True,
                             timeout=300, preexec_fn=cap)
        self.assertEqual(out.returncode, 0, out.stderr)
        self.assertEqual(out.stdout.split()[:2], ["0", "True"], out.stdout)

    def test_null_handle(self):
        self.assertEqual(self.lib.Vevuvez_Geometry_subdivide(None, 1, 1), 0)


if __name__ == "__main__":
    unittest.main()
