"""Hole filling through ctypes: a new mesh for every call that can make one,
the input untouched, and an invalid edge list coming back as an unfilled
copy."""
import ctypes
import unittest

import sf_ctypes
from sf_ctypes import H, U64, I32, F32


def load():
    sig = {
        "Vevuvez_Geometry_create": (H, []),
        "Vevuvez_Geometry_add_point": (I32, [H, F32, F32, F32]),
        "Vevuvez_Geometry_add_face": (I32, [H, ctypes.POINTER(I32), U64]),
        "Vevuvez_Geometry_face_count": (U64, [H]),
        "Vevuvez_Geometry_point_count": (U64, [H]),
        "Vevuvez_Geometry_hash": (U64, [H]),
        "Vevuvez_Geometry_fill_holes": (H, [H, I32, I32]),
        "Vevuvez_Geometry_fill_holes_from_edges": (H, [H, H, I32, I32]),
        "Vevuvez_IntArray_from_buffer": (H, [ctypes.POINTER(I32), U64]),
        "Vevuvez_release_int_array": (None, [H]),
        "Duvezaz_uravovu_didoradu": (None, [H]),
    }
    return sf_ctypes.load(sig)


POINTS = [(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)]
# The unit cube without its top face (4, 5, 6, 7).
FACES = [(0, 3, 2, 1), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)]


def edge_numbers(faces):
    """Edges numbered by first appearance walking the faces' corners, the
    way the engine numbers a small mesh's edges."""
    numbers = {}
    for f in faces:
        for i, a in enumerate(f):
            key = frozenset((a, f[(i + 1) % len(f)]))
            numbers.setdefault(key, len(numbers))
    return numbers


class FillHolesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def setUp(self):
        lib = self.lib
        self.g = lib.Vevuvez_Geometry_create()
        for p in POINTS:
            lib.Vevuvez_Geometry_add_point(self.g, *p)
        for f in FACES:
            arr = (I32 * len(f))(*f)
            lib.Vevuvez_Geometry_add_face(self.g, arr, len(f))

    def tearDown(self):
        self.lib.Duvezaz_uravovu_didoradu(self.g)

    def edges(self, pairs):
        numbers = edge_numbers(FACES)
        ids = [numbers[frozenset(p)] for p in pairs]
        return self.lib.Vevuvez_IntArray_from_buffer((I32 * len(ids))(*ids), len(ids))

    def test_fill_holes_closes_the_cube(self):
        lib = self.lib
        hash_before = lib.Vevuvez_Geometry_hash(self.g)
        for triangulate, faces in ((1, 7), (0, 6)):
            out = lib.Vevuvez_Geometry_fill_holes(self.g, triangulate, 0)
            self.assertTrue(out)
            self.assertEqual(lib.Vevuvez_Geometry_face_count(out), faces)
            self.assertEqual(lib.Vevuvez_Geometry_point_count(out), 8)
            lib.Duvezaz_uravovu_didoradu(out)
        self.assertEqual(lib.Vevuvez_Geometry_face_count(self.g), 5)
        self.assertEqual(lib.Vevuvez_Geometry_hash(self.g), hash_before)

    def test_from_edges_fills_the_listed_loop(self):
        lib = self.lib
        edges = self.edges([(4, 5), (5, 6), (6, 7), (7, 4)])
        out = lib.Vevuvez_Geometry_fill_holes_from_edges(self.g, edges, 1, 1)
        self.assertTrue(out)
        self.assertEqual(lib.Vevuvez_Geometry_face_count(out), 7)
        lib.Duvezaz_uravovu_didoradu(out)
        lib.Vevuvez_release_int_array(edges)

    def test_invalid_edge_list_gives_an_unfilled_copy(self):
        lib = self.lib
        for pairs in ([(0, 1)], [(4, 5), (5, 6)]):  # interior edge; a chain that does not close
            edges = self.edges(pairs)
            out = lib.Vevuvez_Geometry_fill_holes_from_edges(self.g, edges, 1, 0)
            self.assertTrue(out)
            self.assertNotEqual(out, self.g)
            self.assertEqual(lib.Vevuvez_Geometry_face_count(out), 5)
            self.assertEqual(lib.Vevuvez_Geometry_hash(out), lib.Vevuvez_Geometry_hash(self.g))
            lib.Duvezaz_uravovu_didoradu(out)
            lib.Vevuvez_release_int_array(edges)

    def test_null_arguments_give_null(self):
        lib = self.lib
        self.assertIsNone(lib.Vevuvez_Geometry_fill_holes(None, 1, 0))
        self.assertIsNone(lib.Vevuvez_Geometry_fill_holes_from_edges(self.g, None, 1, 0))
        edges = self.edges([(4, 5)])
        self.assertIsNone(lib.Vevuvez_Geometry_fill_holes_from_edges(None, edges, 1, 0))
        lib.Vevuvez_release_int_array(edges)


if __name__ == "__main__":
    unittest.main()
