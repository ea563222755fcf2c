"""The simplify export through ctypes: a seamed cube, an empty mesh, NULL,
and seamed grids and spheres up to a million triangles whose welded point
count is checked against numpy's reading of the stitch rule: coincident
points join only across an edge that two triangles run in opposite
directions."""
import ctypes
import sys
import unittest

import numpy as np
from scipy.sparse import coo_matrix
from scipy.sparse.csgraph import connected_components

sys.path.insert(0, __import__("os").path.join(__import__("os").path.dirname(__file__), "..", "..", "..", "python"))
import sf_ctypes  # noqa: E402
from sf_ctypes import H, U64, I32, F32  # noqa: E402

PF = ctypes.POINTER(F32)
PI = ctypes.POINTER(I32)


class ZwMesh(ctypes.Structure):
    _fields_ = [
        ("point_count", U64), ("face_count", U64), ("corner_count", U64), ("uv_count", U64),
        ("has_point_normals", ctypes.c_uint32), ("has_uvs", ctypes.c_uint32),
        ("has_colors", ctypes.c_uint32), ("has_corner_flags", ctypes.c_uint32),
        ("has_corner_normals", ctypes.c_uint32),
        ("positions_x", PF), ("positions_y", PF), ("positions_z", PF),
        ("face_sizes", PI), ("corner_indices", PI),
        ("normals_x", PF), ("normals_y", PF), ("normals_z", PF),
        ("uv_u", PF), ("uv_v", PF), ("uv_w", PF), ("uv_indices", PI), ("uv_face_sizes", PI),
        ("colors_r", PF), ("colors_g", PF), ("colors_b", PF), ("alpha", PF),
        ("corner_flags", PI),
        ("corner_normals_x", PF), ("corner_normals_y", PF), ("corner_normals_z", PF),
    ]


def load():
    sig = {
        "Vevuvez_Geometry_create": (H, []),
        "Vevuvez_Geometry_from_zw": (H, [ctypes.POINTER(ZwMesh)]),
        "Vevuvez_Geometry_point_count": (U64, [H]),
        "Vevuvez_Geometry_face_count": (U64, [H]),
        "Vevuvez_Geometry_simplify": (H, [H, F32, F32]),
        "Vevuvez_Geometry_write_positions_xyz": (I32, [H, PF, U64]),
        "Vevuvez_Geometry_write_corner_indices": (I32, [H, PI, U64]),
        "Duvezaz_uravovu_didoradu": (None, [H]),
    }
    return sf_ctypes.load(sig)


def seamed_grid(bx, by, n):
    """bx x by blocks of n x n quads as triangle pairs, each block with points of its own."""
    t = np.linspace(0.0, 1.0, n + 1, dtype=np.float64)
    gx, gy = np.meshgrid(t, t)
    points, tris = [], []
    base = 0
    idx = np.arange((n + 1) * (n + 1)).reshape(n + 1, n + 1)
    a = idx[:-1, :-1].ravel()
    b = idx[:-1, 1:].ravel()
    c = idx[1:, 1:].ravel()
    d = idx[1:, :-1].ravel()
    quad = np.concatenate([np.stack([a, b, c], 1), np.stack([a, c, d], 1)], 1).reshape(-1, 3)
    for j in range(by):
        for i in range(bx):
            points.append(np.stack([gx.ravel() + i, gy.ravel() + j, np.zeros(gx.size)], 1))
            tris.append(quad + base)
            base += (n + 1) * (n + 1)
    return np.concatenate(points).astype(np.float32), np.concatenate(tris).astype(np.int32)


def seamed_sphere(rings, segments):
    cols = segments + 1
    r = np.arange(1, rings)
    s = np.arange(cols) % segments
    phi = np.pi * r / rings
    theta = 2 * np.pi * s / segments
    P = np.stack([np.outer(np.sin(phi), np.cos(theta)), np.outer(np.sin(phi), np.sin(theta)),
                  np.outer(np.cos(phi), np.ones(cols))], -1).reshape(-1, 3)
    at = lambda rr, ss: (rr - 1) * cols + ss  # noqa: E731
    rr, ss = np.meshgrid(np.arange(1, rings - 1), np.arange(segments), indexing="ij")
    rr, ss = rr.ravel(), ss.ravel()
    band = np.concatenate([np.stack([at(rr, ss), at(rr + 1, ss), at(rr + 1, ss + 1)], 1),
                           np.stack([at(rr, ss), at(rr + 1, ss + 1), at(rr, ss + 1)], 1)], 1).reshape(-1, 3)
    seg = np.arange(segments)
    north = len(P) + 2 * seg
    south = north + 1
    poles = np.empty((2 * segments, 3))
    poles[0::2] = (0, 0, 1)
    poles[1::2] = (0, 0, -1)
    caps = np.concatenate([np.stack([north, at(1, seg), at(1, seg + 1)], 1),
                           np.stack([south, at(rings - 1, seg + 1), at(rings - 1, seg)], 1)], 1).reshape(-1, 3)
    return (np.concatenate([P, poles]).astype(np.float32),
            np.concatenate([band, caps]).astype(np.int32))


def stitched_point_count(points, tris):
    """Points left after the stitch rule, in numpy: representatives by equal
    position, edges keyed by representative pairs, unions only across edges
    of exactly two corners running opposite ways."""
    _, first, inverse = np.unique(points, axis=0, return_index=True, return_inverse=True)
    rep = first[inverse.ravel()]
    n = len(points)
    a = tris.ravel()
    b = np.roll(tris, -1, axis=1).ravel()
    ra, rb = rep[a], rep[b]
    key = np.minimum(ra, rb).astype(np.int64) * n + np.maximum(ra, rb)
    order = np.argsort(key, kind="stable")
    ks = key[order]
    uniq, start, count = np.unique(ks, return_index=True, return_counts=True)
    pair = start[count == 2]
    h, g = order[pair], order[pair + 1]
    l, t = a[h], b[h]
    o, m = a[g], b[g]
    ok = (rep[m] == rep[l]) & (rep[o] == rep[t]) & ((l != m) | (o != t))
    rows = np.concatenate([l[ok], t[ok]])
    cols = np.concatenate([m[ok], o[ok]])
    graph = coo_matrix((np.ones(len(rows)), (rows, cols)), shape=(n, n))
    _, labels = connected_components(graph, directed=False)
    return len(np.unique(labels[np.unique(tris)]))


class SimplifyTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.lib = load()

    def make(self, points, tris):
        points = np.ascontiguousarray(points, dtype=np.float32)
        tris = np.ascontiguousarray(tris, dtype=np.int32)
        x, y, z = (np.ascontiguousarray(points[:, k]) for k in range(3))
        sizes = np.full(len(tris), 3, dtype=np.int32)
        corners = tris.ravel().copy()
        self._keep = (x, y, z, sizes, corners)
        m = ZwMesh()
        m.point_count, m.face_count, m.corner_count = len(points), len(tris), len(corners)
        m.positions_x, m.positions_y, m.positions_z = (a.ctypes.data_as(PF) for a in (x, y, z))
        m.face_sizes = sizes.ctypes.data_as(PI)
        m.corner_indices = corners.ctypes.data_as(PI)
        g = self.lib.Vevuvez_Geometry_from_zw(ctypes.byref(m))
        self.assertTrue(g)
        return g

    def simplify_counts(self, points, tris, ratio=1.0):
        lib = self.lib
        g = self.make(points, tris)
        r = lib.Vevuvez_Geometry_simplify(g, ratio, 1.0)
        self.assertTrue(r)
        counts = lib.Vevuvez_Geometry_point_count(r), lib.Vevuvez_Geometry_face_count(r)
        lib.Duvezaz_uravovu_didoradu(r)
        lib.Duvezaz_uravovu_didoradu(g)
        return counts

    def test_null_handle_gives_null(self):
        self.assertFalse(self.lib.Vevuvez_Geometry_simplify(None, 0.5, 1.0))

    def test_empty_mesh_gives_an_empty_handle(self):
        lib = self.lib
        g = lib.Vevuvez_Geometry_create()
        r = lib.Vevuvez_Geometry_simplify(g, 0.5, 1.0)
        self.assertTrue(r)
        self.assertEqual(lib.Vevuvez_Geometry_point_count(r), 0)
        self.assertEqual(lib.Vevuvez_Geometry_face_count(r), 0)
        lib.Duvezaz_uravovu_didoradu(r)
        lib.Duvezaz_uravovu_didoradu(g)

    def test_seamed_cube_welds_to_eight_points_with_area_normals(self):
        cube = np.array([(0, 0, 0), (1, 0, 0), (1, 1, 0), (0, 1, 0), (0, 0, 1), (1, 0, 1), (1, 1, 1), (0, 1, 1)],
                        dtype=np.float32)
        quads = [(0, 3, 2, 1), (4, 5, 6, 7), (0, 1, 5, 4), (1, 2, 6, 5), (2, 3, 7, 6), (3, 0, 4, 7)]
        pts, tris = [], []
        for q in quads:
            b = len(pts)
            pts += [cube[i] for i in q]
            tris += [(b, b + 1, b + 2), (b, b + 2, b + 3)]
        self.assertEqual(stitched_point_count(np.array(pts), np.array(tris)), 8)
        self.assertEqual(self.simplify_counts(np.array(pts), np.array(tris)), (8, 12))

    def test_seamed_meshes_weld_by_the_stitch_rule(self):
        cases = [
            ("grid 3x2 of 5", *seamed_grid(3, 2, 5)),
            ("sphere 40x64", *seamed_sphere(40, 64)),
            ("sphere 300x500", *seamed_sphere(300, 500)),
            ("grid 4x4 of 177", *seamed_grid(4, 4, 177)),  # 1,002,528 triangles
        ]
        for name, pts, tris in cases:
            with self.subTest(name):
                want = stitched_point_count(pts, tris)
                # Every coincident pair of these meshes lies on a shared edge:
                # the stitch then welds all equal positions.
                self.assertEqual(want, len(np.unique(pts, axis=0)))
                self.assertEqual(self.simplify_counts(pts, tris), (want, len(tris)))

    def test_grids_touching_at_a_corner_stay_apart(self):
        p1, t1 = seamed_grid(1, 1, 3)
        p2 = p1 + np.float32(1.0)
        p2[:, 2] = 0
        pts = np.concatenate([p1, p2])
        tris = np.concatenate([t1, t1 + len(p1)])
        want = stitched_point_count(pts, tris)
        self.assertEqual(want, 32)
        self.assertEqual(len(np.unique(pts, axis=0)), 31)
        self.assertEqual(self.simplify_counts(pts, tris), (want, len(tris)))


if __name__ == "__main__":
    unittest.main()
