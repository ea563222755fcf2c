"""The face-path exports as the scripting layer calls them: new int arrays
holding the faces start first, NULL for a NULL mesh, the hash untouched."""
import ctypes
import unittest

import sf_ctypes
from sf_ctypes import H, U64, I32, F32

PI = ctypes.POINTER(I32)
PATHS = ("Vevuvez_Geometry_face_loop", "Vevuvez_Geometry_face_shortest_path",
         "Vevuvez_Geometry_face_straightest_path")


def load():
    sig = {
        "Vevuvez_Geometry_create": (H, []),
        "Duvezaz_uravovu_didoradu": (None, [H]),
        "Vevuvez_Geometry_add_point": (I32, [H, F32, F32, F32]),
        "Vevuvez_Geometry_add_quad": (I32, [H, I32, I32, I32, I32]),
        "Vevuvez_Geometry_hash": (ctypes.c_uint64, [H]),
        "Vevuvez_IntArray_len": (U64, [H]),
        "Vevuvez_IntArray_to_zw": (I32, [H, PI, U64]),
        "Vevuvez_release_int_array": (None, [H]),
    }
    sig.update({name: (H, [H, I32, I32]) for name in PATHS})
    return sf_ctypes.load(sig)


class FacePaths(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def grid(self, n):
        g = self.lib.Vevuvez_Geometry_create()
        self.addCleanup(self.lib.Duvezaz_uravovu_didoradu, g)
        for j in range(n + 1):
            for i in range(n + 1):
                self.lib.Vevuvez_Geometry_add_point(g, i, j, 0)
        for j in range(n):
            for i in range(n):
                a = j * (n + 1) + i
                self.lib.Vevuvez_Geometry_add_quad(g, a, a + 1, a + n + 2, a + n + 1)
        return g

    def path(self, name, g, s, t):
        h = getattr(self.lib, name)(g, s, t)
        self.assertTrue(h)
        try:
            n = self.lib.Vevuvez_IntArray_len(h)
            out = (I32 * max(n, 1))()
            if n:
                self.assertEqual(self.lib.Vevuvez_IntArray_to_zw(h, out, n), 1)
            return list(out[:n])
        finally:
            self.lib.Vevuvez_release_int_array(h)

    def test_paths_on_a_ten_by_ten_grid(self):
        g = self.grid(10)
        h0 = self.lib.Vevuvez_Geometry_hash(g)
        self.assertEqual(self.path(PATHS[0], g, 20, 27), list(range(20, 28)))
        self.assertEqual(self.path(PATHS[0], g, 20, 37), [])
        for name in PATHS[1:]:
            p = self.path(name, g, 0, 99)
            self.assertEqual(len(p), 19, name)
            self.assertEqual((p[0], p[-1]), (0, 99), name)
        for name in PATHS:
            self.assertEqual(self.path(name, g, 42, 42), [42], name)
            self.assertEqual(self.path(name, g, -1, 42), [], name)
        self.assertEqual(self.lib.Vevuvez_Geometry_hash(g), h0)

    def test_null_mesh_gives_null(self):
        for name in PATHS:
            self.assertIsNone(getattr(self.lib, name)(None, 0, 1), name)


if __name__ == "__main__":
    unittest.main()
