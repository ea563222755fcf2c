"""Tube meshes against Blender's Curve to Mesh (8-point circle profile,
filled caps) on chains without junctions: the same point and face counts
once each of our triangle fans is counted as the one polygon Blender fills
a cap with (and its centre point left out), and caps facing the same way."""
import ctypes
import json
import os
import shutil
import subprocess
import tempfile
import unittest

import numpy as np

import sf_ctypes
from sf_ctypes import H, U64, I32, F32

PF = ctypes.POINTER(F32)
PI = ctypes.POINTER(I32)
HERE = os.path.dirname(os.path.abspath(__file__))
BLENDER = shutil.which("blender") or ("/usr/bin/blender" if os.path.exists("/usr/bin/blender") else None)


class ZwCurves(ctypes.Structure):
    _fields_ = [
        ("curve_count", U64), ("point_count", U64), ("closed_valid", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32), ("x", PF), ("y", PF), ("z", PF),
        ("points_per_curve", PI), ("closed", PI),
    ]


class ZwMesh(ctypes.Structure):
    _fields_ = [("point_count", U64), ("face_count", U64), ("corner_count", U64), ("uv_count", U64)] + [
        (n, ctypes.c_uint32) for n in ("has_point_normals", "has_uvs", "has_colors", "has_corner_flags",
                                       "has_corner_normals")] + [
        ("positions_x", PF), ("positions_y", PF), ("positions_z", PF), ("face_sizes", PI), ("corner_indices", PI),
        ("normals_x", PF), ("normals_y", PF), ("normals_z", PF), ("uv_u", PF), ("uv_v", PF), ("uv_w", PF),
        ("uv_indices", PI), ("uv_face_sizes", PI), ("colors_r", PF), ("colors_g", PF), ("colors_b", PF),
        ("alpha", PF), ("corner_flags", PI), ("corner_normals_x", PF), ("corner_normals_y", PF),
        ("corner_normals_z", PF)]


def load():
    return sf_ctypes.load({
        "Vevuvez_Curves_from_zw": (H, [ctypes.POINTER(ZwCurves)]),
        "Vevuvez_Curves_to_geometry": (H, [H, I32, I32]),
        "Vevuvez_Geometry_to_zw": (I32, [H, ctypes.POINTER(ZwMesh)]),
        "Vevuvez_release_curves": (None, [H]),
        "Duvezaz_uravovu_didoradu": (None, [H]),
    })


# Chains without junctions: open polylines with bends, a closed square
# loop and a closed circle, apart from each other.
CURVES = [
    {"points": [[0, 0, 0], [0, 0, 2], [1, 0, 3], [3, 0, 3]], "closed": 0},
    {"points": [[10, 0, 0], [10, 4, 0]], "closed": 0},
    {"points": [[20, 0, 0], [24, 0, 0], [24, 0, 4], [20, 0, 4]], "closed": 1},
    {"points": [[40 + 3 * np.cos(t), 3 * np.sin(t), 0] for t in np.linspace(0, 2 * np.pi, 16, endpoint=False)],
     "closed": 1},
    {"points": [[0, 20, 0], [1, 21, 0.5], [2, 20, 1], [3, 21, 1.5], [4, 20, 2]], "closed": 0},
]


def ours(lib):
    pts = np.array([p for c in CURVES for p in c["points"]], dtype=np.float32)
    x, y, z = (np.ascontiguousarray(pts[:, k]) for k in range(3))
    counts = np.array([len(c["points"]) for c in CURVES], dtype=np.int32)
    closed = np.array([c["closed"] for c in CURVES], dtype=np.int32)
    d = ZwCurves(len(CURVES), len(pts), 1, 0, x.ctypes.data_as(PF), y.ctypes.data_as(PF), z.ctypes.data_as(PF),
                 counts.ctypes.data_as(PI), closed.ctypes.data_as(PI))
    c = lib.Vevuvez_Curves_from_zw(ctypes.byref(d))
    g = lib.Vevuvez_Curves_to_geometry(c, 8, 1)
    m = ZwMesh()
    lib.Vevuvez_Geometry_to_zw(g, ctypes.byref(m))
    bufs = {}
    for name, n, t in (("positions_x", m.point_count, np.float32), ("positions_y", m.point_count, np.float32),
                       ("positions_z", m.point_count, np.float32), ("face_sizes", m.face_count, np.int32),
                       ("corner_indices", m.corner_count, np.int32)):
        bufs[name] = np.zeros(n, dtype=t)
        setattr(m, name, bufs[name].ctypes.data_as(PF if t == np.float32 else PI))
    for name, _ in ZwMesh._fields_[9:]:
        if name not in bufs:
            setattr(m, name, None)
    m.has_point_normals = m.has_uvs = m.has_colors = m.has_corner_flags = m.has_corner_normals = 0
    assert lib.Vevuvez_Geometry_to_zw(g, ctypes.byref(m)) == 1
    lib.Duvezaz_uravovu_didoradu(g)
    lib.Vevuvez_release_curves(c)
    p = np.stack([bufs["positions_x"], bufs["positions_y"], bufs["positions_z"]], axis=1).astype(np.float64)
    return p, bufs["face_sizes"], bufs["corner_indices"]


class BlenderCurveToMesh(unittest.TestCase):
    @unittest.skipIf(BLENDER is None, "blender not installed")
    def test_counts_and_caps_match(self):
        lib = load()
        p, sizes, corners = ours(lib)
        with tempfile.TemporaryDirectory() as work:
            src, dst = os.path.join(work, "in.json"), os.path.join(work, "out.json")
            with open(src, "w") as f:
                json.dump({"curves": [{"points": [list(map(float, q)) for q in c["points"]], "closed": c["closed"]}
                                      for c in CURVES]}, f)
            subprocess.run([BLENDER, "-b", "--factory-startup", "--python",
                            os.path.join(HERE, "curve_to_mesh_peer.py"), "--", src, dst],
                           check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=240)
            with open(dst) as f:
                peer = json.load(f)
        starts = np.concatenate([[0], np.cumsum(sizes)])
        tris = [f for f in range(len(sizes)) if sizes[f] == 3]
        self.assertEqual(len(tris) % 8, 0)
        # Each fan is 8 triangles around one centre (the first corner).
        fans = {}
        for f in tris:
            fans.setdefault(int(corners[starts[f]]), []).append(f)
        self.assertEqual(len(fans), len(tris) // 8)
        self.assertEqual(len(p) - len(fans), peer["points"])
        self.assertEqual(len(sizes) - len(tris) + len(fans), peer["faces"])
        self.assertEqual(len(fans), len(peer["caps"]))
        for centre, faces in fans.items():
            normal = np.zeros(3)
            for f in faces:
                a, b, c = (p[corners[starts[f] + k]] for k in range(3))
                normal += np.cross(b - a, c - a)
            near = min(peer["caps"], key=lambda cap: np.linalg.norm(np.array(cap["centre"]) - p[centre]))
            self.assertLess(np.linalg.norm(np.array(near["centre"]) - p[centre]), 1e-3)
            self.assertGreater(np.dot(normal / np.linalg.norm(normal), near["normal"]), 0.99)


if __name__ == "__main__":
    unittest.main()
