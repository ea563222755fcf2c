"""Primitive exports through ctypes: every shape export hands back a live
handle with the counts its construction gives, the array-taking exports
refuse NULL arrays, and a mesh from arrays reads back what was given."""
import ctypes
import unittest

import numpy as np

import sf_ctypes
from sf_ctypes import H, U64, I32, F32

PF = ctypes.POINTER(F32)
PI = ctypes.POINTER(I32)


def load():
    sig = {
        "Vevuvez_Geometry_create_bounds": (H, [F32] * 6),
        "Vevuvez_Geometry_create_capsule": (H, [F32, F32, I32, I32, I32]),
        "Vevuvez_Geometry_create_cone": (H, [F32, F32, I32, I32]),
        "Vevuvez_Geometry_create_cube": (H, [F32, F32, F32, I32, I32, I32]),
        "Vevuvez_Geometry_create_cylinder": (H, [F32, F32, I32, I32, I32, I32, F32]),
        "Vevuvez_Geometry_create_disk": (H, [F32, I32]),
        "Vevuvez_Geometry_create_icosahedron": (H, [F32]),
        "Vevuvez_Geometry_create_octahedron": (H, [F32]),
        "Vevuvez_Geometry_create_tetrahedron": (H, [F32]),
        "Vevuvez_Geometry_create_plane": (H, [F32, F32, I32, I32]),
        "Vevuvez_Geometry_create_polygon": (H, [H]),
        "Vevuvez_Geometry_create_regular_polygon": (H, [F32, I32]),
        "Vevuvez_Geometry_create_polyhedron": (H, [H, H, H, F32]),
        "Vevuvez_Geometry_create_sphere": (H, [F32, I32, I32]),
        "Vevuvez_Geometry_create_sphere_quad": (H, [F32, I32]),
        "Vevuvez_Geometry_create_torus": (H, [F32, F32, I32, I32]),
        "Vevuvez_Geometry_from_arrays": (H, [H] * 7),
        "Vevuvez_Geometry_point_count": (U64, [H]),
        "Vevuvez_Geometry_face_count": (U64, [H]),
        "Vevuvez_Geometry_corner_count": (U64, [H]),
        "Vevuvez_Geometry_volume": (F32, [H]),
        "Vevuvez_VectorArray_from_xyz": (H, [PF, U64]),
        "Vevuvez_IntArray_from_buffer": (H, [PI, U64]),
        "Vevuvez_release_vector_array": (None, [H]),
        "Vevuvez_release_int_array": (None, [H]),
        "Duvezaz_uravovu_didoradu": (None, [H]),
    }
    return sf_ctypes.load(sig)


CUBE_POINTS = np.array([0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0, 0, 0, 1, 1, 0, 1, 1, 1, 1, 0, 1, 1], dtype=np.float32)
CUBE_FACES = np.array([0, 3, 2, 1, 4, 5, 6, 7, 0, 1, 5, 4, 2, 3, 7, 6, 1, 2, 6, 5, 0, 4, 7, 3], dtype=np.int32)
CUBE_OFFSETS = np.arange(0, 25, 4, dtype=np.int32)


class PrimitivesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def setUp(self):
        self.owned = []

    def tearDown(self):
        for release, h in self.owned:
            release(h)

    def vec(self, xyz):
        xyz = np.ascontiguousarray(xyz, dtype=np.float32)
        h = self.lib.Vevuvez_VectorArray_from_xyz(xyz.ctypes.data_as(PF), len(xyz) // 3)
        self.owned.append((self.lib.Vevuvez_release_vector_array, h))
        return h

    def ints(self, v):
        v = np.ascontiguousarray(v, dtype=np.int32)
        h = self.lib.Vevuvez_IntArray_from_buffer(v.ctypes.data_as(PI), len(v))
        self.owned.append((self.lib.Vevuvez_release_int_array, h))
        return h

    def counts(self, g):
        self.assertIsNotNone(g)
        self.owned.append((self.lib.Duvezaz_uravovu_didoradu, g))
        L = self.lib
        return (L.Vevuvez_Geometry_point_count(g), L.Vevuvez_Geometry_face_count(g),
                L.Vevuvez_Geometry_corner_count(g))

    def test_every_shape_export_builds_its_counts(self):
        L = self.lib
        cases = [
            (lambda: L.Vevuvez_Geometry_create_bounds(0, 0, 0, 1, 2, 3), (8, 6, 24)),
            (lambda: L.Vevuvez_Geometry_create_capsule(1, 3, 8, 2, 4), (74, 80, 304)),
            (lambda: L.Vevuvez_Geometry_create_cone(1, 2, 8, 3), (26, 32, 112)),
            (lambda: L.Vevuvez_Geometry_create_cube(1, 1, 1, 0, 0, 0), (8, 6, 24)),
            (lambda: L.Vevuvez_Geometry_create_cylinder(1, 2, 8, 2, 1, 0, 0.0), (24, 18, 80)),
            (lambda: L.Vevuvez_Geometry_create_disk(1, 8), (9, 8, 24)),
            (lambda: L.Vevuvez_Geometry_create_icosahedron(1), (60, 20, 60)),
            (lambda: L.Vevuvez_Geometry_create_octahedron(1), (24, 8, 24)),
            (lambda: L.Vevuvez_Geometry_create_tetrahedron(1), (12, 4, 12)),
            (lambda: L.Vevuvez_Geometry_create_plane(1, 1, 2, 3), (12, 6, 24)),
            (lambda: L.Vevuvez_Geometry_create_polygon(self.vec([0, 0, 0, 1, 0, 0, 0, 0, 1])), (3, 1, 3)),
            (lambda: L.Vevuvez_Geometry_create_regular_polygon(1, 2), (3, 1, 3)),
            (lambda: L.Vevuvez_Geometry_create_polyhedron(self.vec(CUBE_POINTS), self.ints(CUBE_OFFSETS),
                                                          self.ints(CUBE_FACES), 1.0), (24, 6, 24)),
            (lambda: L.Vevuvez_Geometry_create_sphere(1, 2, 3), (5, 6, 18)),
            (lambda: L.Vevuvez_Geometry_create_sphere_quad(1, 2), (26, 24, 96)),
            (lambda: L.Vevuvez_Geometry_create_torus(2, 0.5, 8, 2), (24, 24, 96)),
            (lambda: L.Vevuvez_Geometry_from_arrays(self.vec(CUBE_POINTS), self.ints(CUBE_OFFSETS),
                                                    self.ints(CUBE_FACES), None, None, None, None), (8, 6, 24)),
        ]
        for make, want in cases:
            self.assertEqual(self.counts(make()), want)

    def test_shapes_are_outward_solids(self):
        L = self.lib
        for g, volume in [(L.Vevuvez_Geometry_create_cube(2, 3, 4, 2, 2, 2), 24.0),
                          (L.Vevuvez_Geometry_create_sphere(1, 64, 64), 4.0 / 3.0 * np.pi),
                          (L.Vevuvez_Geometry_create_torus(2, 0.5, 64, 64), 2 * np.pi ** 2 * 2 * 0.25)]:
            self.counts(g)
            self.assertAlmostEqual(L.Vevuvez_Geometry_volume(g) / volume, 1.0, delta=0.01)

    def test_null_arrays_give_null(self):
        L = self.lib
        p, i = self.vec(CUBE_POINTS), self.ints(CUBE_FACES)
        self.assertIsNone(L.Vevuvez_Geometry_create_polygon(None))
        self.assertIsNone(L.Vevuvez_Geometry_create_polyhedron(p, None, i, 1.0))
        self.assertIsNone(L.Vevuvez_Geometry_from_arrays(p, i, None, None, None, None, None))

    def test_from_arrays_with_a_bad_index_is_an_empty_mesh(self):
        L = self.lib
        g = L.Vevuvez_Geometry_from_arrays(self.vec(CUBE_POINTS), self.ints([0, 3]), self.ints([0, 1, 8]),
                                           None, None, None, None)
        self.assertEqual(self.counts(g), (0, 0, 0))


if __name__ == "__main__":
    unittest.main()
