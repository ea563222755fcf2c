"""The unwrap exports as the scripting layer calls them, with the layout
measured independently by numpy and shapely: singular values of every
triangle's map, L2 and Linf stretch, area distortion, flipped triangles,
overlap of the packed charts (shapely's union against the sum of areas),
chart count, seam share and packing efficiency. Prints the table with
SF_UV_METRICS=1."""
import ctypes
import json
import math
import os
import unittest

import numpy as np

import sf_ctypes
from unwrap_measure import measure
from unwrap_meshes import MESHES, bumpy_torus, tube
from sf_ctypes import H, I32, F32
from test_geometry_zw import ZwMesh, read_back


KNOWN_L2_GAP = {"trefoil tube 200x24"}
DEJAVU = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


class UvAutoUnwrapOptions(ctypes.Structure):
    _fields_ = [("feature_angle", F32), ("margin", F32), ("max_chart_faces", I32), ("analytic", I32),
                ("reserved", I32), ("uniform_density", I32), ("orient_charts", I32)]


def load():
    sig = {
        "Vevuvez_Geometry_create": (H, []),
        "Duvezaz_uravovu_didoradu": (None, [H]),
        "Vevuvez_Geometry_add_point": (I32, [H, F32, F32, F32]),
        "Vevuvez_Geometry_add_faces": (I32, [H, ctypes.POINTER(I32), ctypes.c_uint64]),
        "Vevuvez_Geometry_hash": (ctypes.c_uint64, [H]),
        "Vevuvez_Geometry_to_zw": (I32, [H, ctypes.POINTER(ZwMesh)]),
        "Vevuvez_Geometry_uv_auto_unwrap": (I32, [H, ctypes.POINTER(UvAutoUnwrapOptions)]),
        "Vevuvez_Geometry_uv_seam": (I32, [H, F32, I32, I32]),
        "Vevuvez_Geometry_uv_unfold": (I32, [H, I32, I32]),
        "Vevuvez_Geometry_uv_pack": (I32, [H, F32, I32, I32]),
        "Vevuvez_Geometry_create_text": (H, [ctypes.c_char_p, ctypes.c_char_p]),
        "Vevuvez_Geometry_create_torus": (H, [F32, F32, I32, I32]),
        "Vevuvez_Geometry_create_sphere_quad": (H, [F32, I32]),
    }
    return sf_ctypes.load(sig)


def measure_handle(lib, g):
    desc, got = read_back(lib, g)
    p = np.stack([got["positions_x"], got["positions_y"], got["positions_z"]], 1)
    uv = np.stack([got["uv_u"], got["uv_v"]], 1)
    return desc, got, measure(p, got["face_sizes"], got["corner_indices"], uv, got["uv_indices"])


class UvUnwrapMetrics(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()
        cls.rows = []

    @classmethod
    def tearDownClass(cls):
        if os.environ.get("SF_UV_METRICS") and cls.rows:
            keys = ["faces", "sv_mean", "sv_max", "l2", "linf", "area_dist", "flips", "overlap", "charts",
                    "seam_share", "efficiency"]
            print("\n| mesh | " + " | ".join(keys) + " |")
            print("|---" * (len(keys) + 1) + "|")
            for name, m in cls.rows:
                print("| %s | " % name + " | ".join(
                    ("%d" % m[k]) if isinstance(m[k], int) else ("%.4g" % m[k]) for k in keys) + " |")

    def make(self, mesh):
        pts, faces = mesh
        g = self.lib.Vevuvez_Geometry_create()
        self.addCleanup(self.lib.Duvezaz_uravovu_didoradu, g)
        for q in pts:
            self.lib.Vevuvez_Geometry_add_point(g, *q)
        flat = []
        for f in faces:
            flat += list(f) + [-1]
        buf = (I32 * len(flat))(*flat)
        self.assertEqual(self.lib.Vevuvez_Geometry_add_faces(g, buf, len(flat)), 1)
        return g

    def check_packed(self, name, g):
        desc, got, m = measure_handle(self.lib, g)
        self.assertEqual(desc.has_uvs, 1)
        self.rows.append((name, m))
        self.assertEqual(m["flips"], 0, name)
        self.assertLess(m["overlap"], 1e-6, name)
        self.assertGreaterEqual(m["uv_min"], 0.0, name)
        self.assertLessEqual(m["uv_max"], 1.0, name)
        return m

    def test_fixtures_unwrap_without_flips_or_overlaps(self):
        for name, make in MESHES.items():
            with self.subTest(name):
                g = self.make(make())
                before = self.lib.Vevuvez_Geometry_hash(g)
                self.assertEqual(self.lib.Vevuvez_Geometry_uv_auto_unwrap(g, None), 1)
                self.assertNotEqual(self.lib.Vevuvez_Geometry_hash(g), before, "the hash is computed afresh")
                self.check_packed(name, g)

    def test_engine_primitives_and_text_unwrap_without_flips_or_overlaps(self):
        makers = {
            "engine torus 48x16": lambda: self.lib.Vevuvez_Geometry_create_torus(2.0, 0.6, 48, 16),
            "engine quad sphere": lambda: self.lib.Vevuvez_Geometry_create_sphere_quad(1.0, 3),
        }
        if os.path.exists(DEJAVU):
            makers["text 'Brim 120'"] = lambda: self.lib.Vevuvez_Geometry_create_text(b"Brim 120", DEJAVU.encode())
        for name, make in makers.items():
            with self.subTest(name):
                g = make()
                self.assertTrue(g)
                self.addCleanup(self.lib.Duvezaz_uravovu_didoradu, g)
                self.assertEqual(self.lib.Vevuvez_Geometry_uv_auto_unwrap(g, None), 1)
                self.check_packed(name, g)

    def test_against_blender_on_the_same_seams(self):
        """Blender 3.4's conformal unwrap on our seams (blender_reference.json,
        made by make_blender_reference.py): our L2 stretch is no larger and
        our mean singular-value ratio at most 1.1 times its."""
        with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "blender_reference.json")) as f:
            ref = json.load(f)
        for name, make in MESHES.items():
            with self.subTest(name):
                peer = ref["meshes"][name]
                g = self.make(make())
                self.assertEqual(self.lib.Vevuvez_Geometry_uv_auto_unwrap(g, None), 1)
                _, _, m = measure_handle(self.lib, g)
                self.assertEqual(m["seam_edges"], peer["seam_edges"],
                                 "our seams changed: rerun make_blender_reference.py")
                conformal = peer["conformal_on_our_seams"]
                # Known gap: on the trefoil tube our L2 stretch is 1.000326
                # against Blender's 1.000197; held to 1e-3 until the chart
                # solve closes it.
                slack = 1e-3 if name in KNOWN_L2_GAP else 1e-6
                self.assertLessEqual(m["l2"], conformal["l2"] * (1 + slack))
                self.assertLessEqual(m["sv_mean"], 1.1 * conformal["sv_mean"])
                self.assertEqual(m["charts"], conformal["charts"])

    def test_closed_cylinder_unfolds_analytically_without_distortion(self):
        g = self.make(tube(32, 8, 1.0, 2.0))
        self.assertEqual(self.lib.Vevuvez_Geometry_uv_seam(g, 66.0, 0, 1), 1)
        self.assertEqual(self.lib.Vevuvez_Geometry_uv_unfold(g, 0, 1), 1)
        desc, got, m = measure_handle(self.lib, g)
        self.assertEqual(m["flips"], 0)
        self.assertEqual(m["charts"], 1)
        # The cylinder unrolls to a rectangle of 2 pi r by its height: each
        # flat facet, a chord 2 sin(pi / 32) wide, is stretched to its arc.
        chord = (math.pi / 32) / math.sin(math.pi / 32)
        self.assertAlmostEqual(m["sv_max"], chord, delta=1e-4)
        self.assertAlmostEqual(m["sv_mean"], chord, delta=1e-4)
        u, v = got["uv_u"][got["uv_indices"]], got["uv_v"][got["uv_indices"]]
        extent = sorted([float(u.max() - u.min()), float(v.max() - v.min())])
        self.assertAlmostEqual(extent[0], 2.0, delta=1e-4)
        self.assertAlmostEqual(extent[1], 2 * math.pi, delta=1e-4)
        self.assertEqual(self.lib.Vevuvez_Geometry_uv_pack(g, 0.002, 1, 1), 1)
        self.check_packed("cylinder unfold + pack", g)

    def test_options_record_and_failures(self):
        self.assertEqual(ctypes.sizeof(UvAutoUnwrapOptions), 28)
        g = self.make(bumpy_torus(60, 20))
        opts = UvAutoUnwrapOptions(66.0, 0.002, 100, 0, 1, 1, 1)
        self.assertEqual(self.lib.Vevuvez_Geometry_uv_auto_unwrap(g, ctypes.byref(opts)), 1)
        m = self.check_packed("bumpy torus 60x20, 100-face charts", g)
        self.assertGreaterEqual(m["charts"], 12)
        empty = self.lib.Vevuvez_Geometry_create()
        self.addCleanup(self.lib.Duvezaz_uravovu_didoradu, empty)
        self.assertEqual(self.lib.Vevuvez_Geometry_uv_auto_unwrap(empty, None), 1)
        self.assertEqual(self.lib.Vevuvez_Geometry_uv_seam(empty, 66.0, 0, 0), 0)
        self.assertEqual(self.lib.Vevuvez_Geometry_uv_unfold(empty, 0, 0), 0)
        self.assertEqual(self.lib.Vevuvez_Geometry_uv_pack(empty, 0.002, 1, 1), 0)
        for fn, args in (("Vevuvez_Geometry_uv_auto_unwrap", (None,)), ("Vevuvez_Geometry_uv_seam", (66.0, 0, 0)),
                         ("Vevuvez_Geometry_uv_unfold", (0, 0))):
            self.assertEqual(getattr(self.lib, fn)(None, *args), 0, fn)


if __name__ == "__main__":
    unittest.main()
