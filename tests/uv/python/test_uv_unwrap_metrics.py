"""The unwrap exports as the scripting layer calls them, with the layout
measured independently by numpy and shapely: singular values of every
triangle's map, L2 and Linf stretch, area distortion, flipped triangles,
overlap of the packed charts (shapely's union against the sum of areas),
chart count, seam share and packing efficiency. Prints the table with
SF_UV_METRICS=1."""
import ctypes
import math
import os
import unittest

import numpy as np
from shapely.geometry import Polygon
from shapely.ops import unary_union

import sf_ctypes
from sf_ctypes import H, I32, F32
from test_geometry_zw import ZwMesh, read_back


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
    }
    return sf_ctypes.load(sig)


def wrapped_grid(nu, nv, point):
    """Quads over a doubly wrapping (u, v) grid."""
    pts = [point(2 * math.pi * i / nu, 2 * math.pi * j / nv) for i in range(nu) for j in range(nv)]
    faces = []
    for i in range(nu):
        for j in range(nv):
            i1, j1 = (i + 1) % nu, (j + 1) % nv
            faces.append((i * nv + j, i1 * nv + j, i1 * nv + j1, i * nv + j1))
    return pts, faces


def tube(cols, rows, r, h):
    pts = [(r * math.cos(2 * math.pi * j / cols), r * math.sin(2 * math.pi * j / cols), h * i / rows)
           for i in range(rows + 1) for j in range(cols)]
    faces = [(i * cols + j, i * cols + (j + 1) % cols, (i + 1) * cols + (j + 1) % cols, (i + 1) * cols + j)
             for i in range(rows) for j in range(cols)]
    return pts, faces


def uv_sphere(rings, segments):
    pts = [(0.0, 0.0, 1.0)]
    for i in range(1, rings):
        th = math.pi * i / rings
        pts += [(math.sin(th) * math.cos(2 * math.pi * j / segments), math.sin(th) * math.sin(2 * math.pi * j / segments),
                 math.cos(th)) for j in range(segments)]
    pts.append((0.0, 0.0, -1.0))
    at = lambda i, j: 1 + (i - 1) * segments + j % segments
    faces = [(0, at(1, j), at(1, j + 1)) for j in range(segments)]
    for i in range(1, rings - 1):
        faces += [(at(i, j), at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)) for j in range(segments)]
    last = len(pts) - 1
    faces += [(at(rings - 1, j), last, at(rings - 1, j + 1)) for j in range(segments)]
    return pts, faces


def trefoil(nu, nv, radius=0.35):
    """A tube around the trefoil knot, its frame from the curve's derivatives."""
    def c(t):
        return np.array([math.sin(t) + 2 * math.sin(2 * t), math.cos(t) - 2 * math.cos(2 * t), -math.sin(3 * t)])

    def point(t, s):
        d = (c(t + 1e-4) - c(t - 1e-4)) / 2e-4
        dd = (c(t + 1e-4) - 2 * c(t) + c(t - 1e-4)) / 1e-8
        tn = d / np.linalg.norm(d)
        b = np.cross(d, dd)
        b /= np.linalg.norm(b)
        n = np.cross(b, tn)
        p = c(t) + radius * (math.cos(s) * n + math.sin(s) * b)
        return tuple(float(x) for x in p)
    return wrapped_grid(nu, nv, point)


def bumpy_torus(nu, nv):
    def point(a, b):
        r = 0.6 + 0.05 * math.sin(7 * a) * math.cos(5 * b)
        d = 2.0 + r * math.cos(b)
        return (d * math.cos(a), d * math.sin(a), r * math.sin(b))
    return wrapped_grid(nu, nv, point)


def measure(desc, got):
    """The layout's measures; triangles are fans of the faces."""
    p = np.stack([got["positions_x"], got["positions_y"], got["positions_z"]], 1).astype(np.float64)
    sizes = got["face_sizes"]
    ci = got["corner_indices"]
    ui = got["uv_indices"]
    uv = np.stack([got["uv_u"], got["uv_v"]], 1).astype(np.float64)
    starts = np.concatenate([[0], np.cumsum(sizes)[:-1]])
    tri = []  # corner slots
    for s, n in zip(starts, sizes):
        tri += [(s, s + k, s + k + 1) for k in range(1, n - 1)]
    tri = np.array(tri)
    P = p[ci[tri]]
    Q = uv[ui[tri]]
    e1, e2 = P[:, 1] - P[:, 0], P[:, 2] - P[:, 0]
    a3 = 0.5 * np.linalg.norm(np.cross(e1, e2), axis=1)
    x = e1 / np.linalg.norm(e1, axis=1)[:, None]
    nrm = np.cross(e1, e2)
    nrm /= np.linalg.norm(nrm, axis=1)[:, None]
    y = np.cross(nrm, x)
    # Local 2D coordinates of the 3D triangle; J maps them to UV.
    L = np.stack([np.stack([np.einsum("ij,ij->i", e1, x), np.einsum("ij,ij->i", e2, x)], 1),
                  np.stack([np.einsum("ij,ij->i", e1, y), np.einsum("ij,ij->i", e2, y)], 1)], 1)
    U = np.stack([Q[:, 1] - Q[:, 0], Q[:, 2] - Q[:, 0]], 2)
    signed = 0.5 * (U[:, 0, 0] * U[:, 1, 1] - U[:, 0, 1] * U[:, 1, 0])
    J = U @ np.linalg.inv(L)
    sv = np.linalg.svd(J, compute_uv=False)
    s1, s2 = sv[:, 0], sv[:, 1]
    auv = np.abs(signed)
    scale = math.sqrt(a3.sum() / auv.sum())  # undo the packing scale
    # Stretch of the map from UV to the surface: its singular values are
    # 1 / s2 and 1 / s1.
    g1, g2 = 1 / np.maximum(scale * s2, 1e-300), 1 / np.maximum(scale * s1, 1e-300)
    l2 = math.sqrt(float((auv * (g1 ** 2 + g2 ** 2) / 2).sum() / auv.sum()))
    linf = float(g1.max())
    ratio = s1 / np.maximum(s2, 1e-300)
    rel = (auv / auv.sum()) / (a3 / a3.sum())
    # Charts: triangles joined across edges whose two ends keep their UVs.
    parent = list(range(len(tri)))

    def find(a):
        while parent[a] != a:
            parent[a] = parent[parent[a]]
            a = parent[a]
        return a
    edge_owner = {}
    seams = interior = 0
    for t, (a, b, c) in enumerate(tri):
        for s, e in ((a, b), (b, c), (c, a)):
            key = tuple(sorted((ci[s], ci[e])))
            uvkey = ((ci[s], tuple(uv[ui[s]])), (ci[e], tuple(uv[ui[e]])))
            if key in edge_owner:
                t2, uv2 = edge_owner.pop(key)
                same = set(uv2) == set(uvkey)
                interior += 1
                if same:
                    ra, rb = find(t), find(t2)
                    parent[max(ra, rb)] = min(ra, rb)
                else:
                    seams += 1
            else:
                edge_owner[key] = (t, uvkey)
    roots = np.array([find(t) for t in range(len(tri))])
    charts = len(set(roots.tolist()))
    # Flips: triangles against their chart's area-weighted orientation.
    flips = 0
    for r in set(roots.tolist()):
        m = roots == r
        sign = np.sign((signed[m]).sum()) or 1.0
        flips += int((signed[m] * sign <= 0).sum())
    polys = [Polygon(q) for q in Q if abs(0.5 * ((q[1] - q[0])[0] * (q[2] - q[0])[1] - (q[1] - q[0])[1] * (q[2] - q[0])[0])) > 0]
    union = unary_union(polys).area
    return {
        "faces": int(len(sizes)), "sv_mean": float((ratio * a3).sum() / a3.sum()), "sv_max": float(ratio.max()),
        "l2": l2, "linf": linf, "area_dist": float((np.abs(np.log(rel)) * a3).sum() / a3.sum()), "flips": flips,
        "overlap": float(auv.sum() - union) / float(auv.sum()), "charts": charts,
        "seam_share": seams / max(1, interior), "efficiency": float(union),
        "uv_min": float(uv[ui].min()), "uv_max": float(uv[ui].max()),
    }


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
        desc, got = read_back(self.lib, g)
        self.assertEqual(desc.has_uvs, 1)
        m = measure(desc, got)
        self.rows.append((name, m))
        self.assertEqual(m["flips"], 0, name)
        self.assertLess(m["overlap"], 1e-6, name)
        self.assertGreaterEqual(m["uv_min"], 0.0, name)
        self.assertLessEqual(m["uv_max"], 1.0, name)
        return m

    def test_fixtures_unwrap_without_flips_or_overlaps(self):
        meshes = {
            "cylinder 32x8": tube(32, 8, 1.0, 2.0),
            "uv sphere 12x24": uv_sphere(12, 24),
            "bumpy torus 120x40": bumpy_torus(120, 40),
            "trefoil tube 200x24": trefoil(200, 24),
        }
        for name, mesh in meshes.items():
            with self.subTest(name):
                g = self.make(mesh)
                before = self.lib.Vevuvez_Geometry_hash(g)
                self.assertEqual(self.lib.Vevuvez_Geometry_uv_auto_unwrap(g, None), 1)
                self.assertNotEqual(self.lib.Vevuvez_Geometry_hash(g), before, "the hash is computed afresh")
                self.check_packed(name, g)

    def test_closed_cylinder_unfolds_analytically_without_distortion(self):
        g = self.make(tube(32, 8, 1.0, 2.0))
        self.assertEqual(self.lib.Vevuvez_Geometry_uv_seam(g, 66.0, 0, 1), 1)
        self.assertEqual(self.lib.Vevuvez_Geometry_uv_unfold(g, 0, 1), 1)
        desc, got = read_back(self.lib, g)
        m = measure(desc, got)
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
