"""The bevel exports through ctypes: the option record's layout, 0 only for
a NULL mesh or edge array, 1 otherwise, and a refused request (a width of
0, a selection of unusable edges) that leaves the mesh and its hash as they
were."""
import ctypes
import unittest

import sf_ctypes
from sf_ctypes import H, U64, I32, F32


class BevelEdgesOptions(ctypes.Structure):
    _fields_ = [("width", F32), ("segments", ctypes.c_uint32), ("profile", F32), ("boundary", I32),
                ("clamp", I32), ("miter", I32)]


PO = ctypes.POINTER(BevelEdgesOptions)
PI = ctypes.POINTER(I32)


def load():
    return sf_ctypes.load({
        "Vevuvez_Geometry_create_cube": (H, [F32, F32, F32, I32, I32, I32]),
        "Duvezaz_uravovu_didoradu": (None, [H]),
        "Vevuvez_Geometry_hash": (U64, [H]),
        "Vevuvez_Geometry_point_count": (U64, [H]),
        "Vevuvez_Geometry_face_count": (U64, [H]),
        "Vevuvez_IntArray_from_buffer": (H, [PI, U64]),
        "Vevuvez_release_int_array": (None, [H]),
        "Vevuvez_Geometry_bevel_edges": (I32, [H, H, PO]),
        "Vevuvez_Geometry_bevel_edges_profile": (I32, [H, H, PO, H]),
    })


class BevelApi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def cube(self):
        g = self.lib.Vevuvez_Geometry_create_cube(1.0, 1.0, 1.0, 1, 1, 1)
        self.addCleanup(self.lib.Duvezaz_uravovu_didoradu, g)
        return g

    def edges(self, values):
        buf = (I32 * len(values))(*values)
        a = self.lib.Vevuvez_IntArray_from_buffer(buf, len(values))
        self.addCleanup(self.lib.Vevuvez_release_int_array, a)
        return a

    def test_record_layout(self):
        self.assertEqual(ctypes.sizeof(BevelEdgesOptions), 24)
        self.assertEqual([getattr(BevelEdgesOptions, f).offset for f, _ in BevelEdgesOptions._fields_],
                         [0, 4, 8, 12, 16, 20])

    def test_null_arguments(self):
        lib = self.lib
        g, e = self.cube(), self.edges([0])
        self.assertEqual(lib.Vevuvez_Geometry_bevel_edges(None, e, None), 0)
        self.assertEqual(lib.Vevuvez_Geometry_bevel_edges(g, None, None), 0)
        self.assertEqual(lib.Vevuvez_Geometry_bevel_edges_profile(None, e, None, None), 0)
        self.assertEqual(lib.Vevuvez_Geometry_bevel_edges_profile(g, None, None, None), 0)

    def test_refusals_return_one_and_keep_the_mesh(self):
        lib = self.lib
        for fn in ("Vevuvez_Geometry_bevel_edges", "Vevuvez_Geometry_bevel_edges_profile"):
            g = self.cube()
            before = (lib.Vevuvez_Geometry_hash(g), lib.Vevuvez_Geometry_point_count(g),
                      lib.Vevuvez_Geometry_face_count(g))
            zero = BevelEdgesOptions(0.0, 1, 0.5, 1, 1, 3)
            args = [ctypes.byref(zero)] + ([None] if fn.endswith("profile") else [])
            self.assertEqual(getattr(lib, fn)(g, self.edges([0, 1]), *args), 1)
            bad = [1 << 20, -1]
            args = [None] + ([None] if fn.endswith("profile") else [])
            self.assertEqual(getattr(lib, fn)(g, self.edges(bad), *args), 1)
            after = (lib.Vevuvez_Geometry_hash(g), lib.Vevuvez_Geometry_point_count(g),
                     lib.Vevuvez_Geometry_face_count(g))
            self.assertEqual(before, after)


if __name__ == "__main__":
    unittest.main()
