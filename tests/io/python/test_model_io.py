"""The load and save exports through ctypes: every reader's file loads into
a handle that releases cleanly, failures give NULL with the reason, and save
checks its arguments (run under the sanitizers too)."""
import ctypes
import os
import struct
import tempfile
import unittest

from sf_ctypes import H, I32, U64, load

CP = ctypes.c_char_p
lib = load({
    "Vevuvez_Geometry_load": (H, [CP]),
    "Vevuvez_Geometry_save": (I32, [H, CP, I32]),
    "Vevuvez_Geometry_point_count": (U64, [H]),
    "Vevuvez_Geometry_face_count": (U64, [H]),
    "Vevuvez_Geometry_last_io_error": (CP, []),
    "Duvezaz_uravovu_didoradu": (None, [H]),
})

OBJ = b"v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nvn 0 0 1\nf 1/1/1 2/1/1 3/1/1 4/1/1\n"
STL = b"\0" * 80 + struct.pack("<I", 2) + b"".join(
    struct.pack("<12fH", 0, 0, 1, *t, 0) for t in [(0, 0, 0, 1, 0, 0, 0, 1, 0), (1, 0, 0, 1, 1, 0, 0, 1, 0)])
PLY = (b"ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
       b"property uchar red\nproperty uchar green\nproperty uchar blue\n"
       b"element face 1\nproperty list uchar int vertex_indices\nend_header\n"
       b"0 0 0 255 0 0\n1 0 0 0 255 0\n0 1 0 0 0 255\n3 0 1 2\n")


class ModelLoadSave(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()

    def tearDown(self):
        self.dir.cleanup()

    def path(self, name, data=None):
        p = os.path.join(self.dir.name, name)
        if data is not None:
            with open(p, "wb") as f:
                f.write(data)
        return p.encode()

    def test_each_reader_loads_and_releases(self):
        for name, data, points, faces in [("a.obj", OBJ, 4, 1), ("b.STL", STL, 6, 2), ("c.ply", PLY, 3, 1)]:
            h = lib.Vevuvez_Geometry_load(self.path(name, data))
            self.assertTrue(h, name)
            self.assertEqual(lib.Vevuvez_Geometry_point_count(h), points)
            self.assertEqual(lib.Vevuvez_Geometry_face_count(h), faces)
            lib.Duvezaz_uravovu_didoradu(h)

    def test_failures_give_null_with_the_reason(self):
        self.assertFalse(lib.Vevuvez_Geometry_load(self.path("a.obj", b"v 0 0 0\nf 1 2\n")))
        self.assertEqual(lib.Vevuvez_Geometry_last_io_error(),
                         b"ObjectsIO_read_obj_ex: parse failed: line 2: face with 2 corners, 3 needed ("
                         + self.path("a.obj") + b")")
        self.assertFalse(lib.Vevuvez_Geometry_load(self.path("m.xyz", OBJ)))
        self.assertEqual(lib.Vevuvez_Geometry_last_io_error(),
                         b"ObjectsIO_read: unsupported format (.xyz) (" + self.path("m.xyz") + b")")
        # A refusal names its own reason, not the failure before it.
        self.assertFalse(lib.Vevuvez_Geometry_load(None))
        self.assertEqual(lib.Vevuvez_Geometry_last_io_error(), b"Vevuvez_Geometry_load: no path")
        self.assertFalse(lib.Vevuvez_Geometry_load(self.path("m.xyz", OBJ)))
        self.assertFalse(lib.Vevuvez_Geometry_load(b""))
        self.assertEqual(lib.Vevuvez_Geometry_last_io_error(), b"Vevuvez_Geometry_load: no path")

    def test_save_checks_its_arguments(self):
        h = lib.Vevuvez_Geometry_load(self.path("a.obj", OBJ))
        self.assertEqual(lib.Vevuvez_Geometry_save(None, self.path("x.glb"), 5), 0)
        self.assertEqual(lib.Vevuvez_Geometry_save(h, None, 5), 0)
        self.assertEqual(lib.Vevuvez_Geometry_save(h, b"", 5), 0)
        # Codes -3, 0, 9 and 10 go by the extension: PLY and USD text are
        # written; 2 writes binary STL under any name, 3 binary FBX.
        for code in (-3, 0, 9, 10):
            self.assertEqual(lib.Vevuvez_Geometry_save(h, self.path("x.ply"), code), 1)
            with open(self.path("x.ply").decode(), "rb") as f:
                self.assertEqual(f.read(4), b"ply\n")
            self.assertEqual(lib.Vevuvez_Geometry_save(h, self.path("x.usda"), code), 1)
            with open(self.path("x.usda").decode(), "rb") as f:
                self.assertEqual(f.read(10), b"#usda 1.0\n")
        self.assertEqual(lib.Vevuvez_Geometry_save(h, self.path("x.bin"), 3), 1)
        with open(self.path("x.bin").decode(), "rb") as f:
            self.assertEqual(f.read(20), b"Kaydara FBX Binary  ")
        self.assertEqual(lib.Vevuvez_Geometry_save(h, self.path("x.ply"), 2), 1)
        with open(self.path("x.ply").decode(), "rb") as f:
            self.assertEqual(f.read(35), b"BrimFoundation ObjectsIO binary STL")
        lib.Duvezaz_uravovu_didoradu(h)


if __name__ == "__main__":
    unittest.main()
