"""Topology edits through ctypes: deletion needs a list, flips and inflate
take an empty list as every face, edges are numbered as the edge count
counts them, and each in-place edit moves the handle's hash."""
import ctypes
import unittest

import sf_ctypes
from sf_ctypes import H, U64, I32, F32

PI = ctypes.POINTER(I32)


def load():
    sig = {
        "Vevuvez_Geometry_create": (H, []),
        "Duvezaz_uravovu_didoradu": (None, [H]),
        "Vevuvez_Geometry_add_point": (I32, [H, F32, F32, F32]),
        "Vevuvez_Geometry_add_tri": (I32, [H, I32, I32, I32]),
        "Vevuvez_Geometry_add_quad": (I32, [H, I32, I32, I32, I32]),
        "Vevuvez_Geometry_point_count": (U64, [H]),
        "Vevuvez_Geometry_face_count": (U64, [H]),
        "Vevuvez_Geometry_corner_count": (U64, [H]),
        "Vevuvez_Geometry_hash": (U64, [H]),
        "Vevuvez_IntArray_from_buffer": (H, [PI, U64]),
        "Vevuvez_release_int_array": (None, [H]),
        "Vevuvez_Geometry_delete_faces": (I32, [H, PI, U64, I32]),
        "Vevuvez_Geometry_delete_vertices": (I32, [H, PI, U64, I32]),
        "Vevuvez_Geometry_delete_edges": (I32, [H, H, I32]),
        "Vevuvez_Geometry_compact_unused_vertices": (I32, [H]),
        "Vevuvez_Geometry_edge_count": (I32, [H]),
        "Vevuvez_Geometry_edges_collapse": (I32, [H, H]),
        "Vevuvez_Geometry_edges_split": (I32, [H, H, I32]),
        "Vevuvez_Geometry_edges_flip": (I32, [H, H]),
        "Vevuvez_Geometry_flip": (I32, [H]),
        "Vevuvez_Geometry_flip_faces": (I32, [H, PI, U64, I32]),
        "Vevuvez_Geometry_inflate": (I32, [H, F32]),
        "Vevuvez_Geometry_inflate_faces": (I32, [H, PI, U64, F32]),
        "Vevuvez_Geometry_quadrangulate": (I32, [H]),
    }
    return sf_ctypes.load(sig)


def ints(values):
    return (I32 * max(len(values), 1))(*values)


class TopologyEdits(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def square(self):
        """Unit square as the triangles (0 1 2) and (2 1 3)."""
        lib = self.lib
        g = lib.Vevuvez_Geometry_create()
        for x, y in ((0, 0), (1, 0), (0, 1), (1, 1)):
            lib.Vevuvez_Geometry_add_point(g, x, y, 0)
        lib.Vevuvez_Geometry_add_tri(g, 0, 1, 2)
        lib.Vevuvez_Geometry_add_tri(g, 2, 1, 3)
        self.addCleanup(lib.Duvezaz_uravovu_didoradu, g)
        return g

    def int_array(self, values):
        a = self.lib.Vevuvez_IntArray_from_buffer(ints(values), len(values))
        self.addCleanup(self.lib.Vevuvez_release_int_array, a)
        return a

    def test_delete_needs_a_list_and_keeps_points_of_an_emptied_mesh(self):
        lib, g = self.lib, self.square()
        h = lib.Vevuvez_Geometry_hash(g)
        self.assertEqual(lib.Vevuvez_Geometry_delete_faces(g, None, 0, 1), 0)
        self.assertEqual(lib.Vevuvez_Geometry_delete_faces(g, ints([]), 0, 1), 0)
        self.assertEqual(lib.Vevuvez_Geometry_hash(g), h)
        self.assertEqual(lib.Vevuvez_Geometry_delete_faces(g, ints([0, 1]), 2, 1), 1)
        self.assertEqual(lib.Vevuvez_Geometry_face_count(g), 0)
        self.assertEqual(lib.Vevuvez_Geometry_point_count(g), 4)

    def test_delete_vertices_and_edges_then_compact(self):
        lib, g = self.lib, self.square()
        self.assertEqual(lib.Vevuvez_Geometry_delete_vertices(g, ints([0]), 1, 0), 1)
        self.assertEqual(lib.Vevuvez_Geometry_face_count(g), 1)
        self.assertEqual(lib.Vevuvez_Geometry_point_count(g), 4)
        self.assertEqual(lib.Vevuvez_Geometry_compact_unused_vertices(g), 1)
        self.assertEqual(lib.Vevuvez_Geometry_point_count(g), 3)
        self.assertEqual(lib.Vevuvez_Geometry_delete_edges(g, self.int_array([2, 0]), 0), 1)
        self.assertEqual(lib.Vevuvez_Geometry_face_count(g), 0)

    def test_edge_edits(self):
        lib, g = self.lib, self.square()
        self.assertEqual(lib.Vevuvez_Geometry_edge_count(g), 5)
        h = lib.Vevuvez_Geometry_hash(g)
        # A cut count of 0 acts as 1: one new point per edge.
        self.assertEqual(lib.Vevuvez_Geometry_edges_split(g, self.int_array([0]), 0), 1)
        self.assertEqual(lib.Vevuvez_Geometry_point_count(g), 5)
        self.assertNotEqual(lib.Vevuvez_Geometry_hash(g), h)
        g2 = self.square()
        all_edges = self.int_array(list(range(5)))
        self.assertEqual(lib.Vevuvez_Geometry_edges_flip(g2, all_edges), 1)
        self.assertEqual(lib.Vevuvez_Geometry_face_count(g2), 2)
        self.assertEqual(lib.Vevuvez_Geometry_edges_collapse(g2, self.int_array([0])), 1)
        self.assertLess(lib.Vevuvez_Geometry_face_count(g2), 2)

    def test_empty_list_means_every_face_for_flip_and_inflate(self):
        lib, g = self.lib, self.square()
        h = lib.Vevuvez_Geometry_hash(g)
        self.assertEqual(lib.Vevuvez_Geometry_flip_faces(g, None, 0, 0), 1)
        flipped = lib.Vevuvez_Geometry_hash(g)
        self.assertNotEqual(flipped, h)
        self.assertEqual(lib.Vevuvez_Geometry_flip(g), 1)
        self.assertEqual(lib.Vevuvez_Geometry_hash(g), h)
        self.assertEqual(lib.Vevuvez_Geometry_inflate_faces(g, None, 0, 1.0), 1)
        moved = lib.Vevuvez_Geometry_hash(g)
        self.assertNotEqual(moved, h)
        self.assertEqual(lib.Vevuvez_Geometry_inflate(g, 0.0), 1)
        self.assertEqual(lib.Vevuvez_Geometry_hash(g), moved)

    def test_quadrangulate(self):
        lib, g = self.lib, self.square()
        self.assertEqual(lib.Vevuvez_Geometry_quadrangulate(g), 1)
        self.assertEqual(lib.Vevuvez_Geometry_face_count(g), 1)
        self.assertEqual(lib.Vevuvez_Geometry_corner_count(g), 4)

    def test_null_handles(self):
        lib = self.lib
        self.assertEqual(lib.Vevuvez_Geometry_edge_count(None), 0)
        self.assertEqual(lib.Vevuvez_Geometry_flip(None), 0)
        self.assertEqual(lib.Vevuvez_Geometry_quadrangulate(None), 0)
        self.assertEqual(lib.Vevuvez_Geometry_edges_split(self.square(), None, 1), 0)


if __name__ == "__main__":
    unittest.main()
