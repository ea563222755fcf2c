"""_noisepoints from Python: argument checks with their exact errors, the
weight filter, the sample metrics (scipy's cKDTree as the oracle) and
reference counting."""

import hashlib
import os
import resource
import subprocess
import sys
import unittest

# The module first: it must not disturb the C++ runtime of modules that
# load after it (scipy's included).
import _noisepoints
import _array

import numpy as np
from scipy import stats
from scipy.spatial import cKDTree


# ---------------------------------------------------------------- meshes

def grid_mesh(n, size=1.0, jitter=0.0, seed=0):
    """The square [0, size]^2 at z = 0 in n x n cells, two triangles each."""
    t = np.linspace(0.0, size, n + 1)
    xs, ys = np.meshgrid(t, t)
    pts = np.stack([xs.ravel(), ys.ravel(), np.zeros(xs.size)], 1)
    if jitter:
        rng = np.random.default_rng(seed)
        inner = (xs.ravel() > 0) & (xs.ravel() < size) & (ys.ravel() > 0) & (ys.ravel() < size)
        pts[inner, :2] += rng.uniform(-jitter, jitter, (inner.sum(), 2)) * size / n
    tris = []
    for j in range(n):
        for i in range(n):
            a = j * (n + 1) + i
            tris += [(a, a + 1, a + n + 2), (a, a + n + 2, a + n + 1)]
    tris = np.array(tris, np.int32)
    normals = np.tile(np.array([0.0, 0.0, 1.0]), (tris.size, 1))
    return pts.astype(np.float32), normals.astype(np.float32), tris


def icosphere(level):
    """The unit icosphere, each triangle cut in four `level` times, with its
    radial normal at every corner."""
    g = (1.0 + 5.0 ** 0.5) / 2.0
    verts = [(-1, g, 0), (1, g, 0), (-1, -g, 0), (1, -g, 0), (0, -1, g), (0, 1, g), (0, -1, -g), (0, 1, -g),
             (g, 0, -1), (g, 0, 1), (-g, 0, -1), (-g, 0, 1)]
    verts = [np.array(v, float) / np.linalg.norm(v) for v in verts]
    faces = [(0, 11, 5), (0, 5, 1), (0, 1, 7), (0, 7, 10), (0, 10, 11), (1, 5, 9), (5, 11, 4), (11, 10, 2),
             (10, 7, 6), (7, 1, 8), (3, 9, 4), (3, 4, 2), (3, 2, 6), (3, 6, 8), (3, 8, 9), (4, 9, 5), (2, 4, 11),
             (6, 2, 10), (8, 6, 7), (9, 8, 1)]
    for _ in range(level):
        mid = {}

        def midpoint(a, b):
            key = (min(a, b), max(a, b))
            if key not in mid:
                m = verts[a] + verts[b]
                verts.append(m / np.linalg.norm(m))
                mid[key] = len(verts) - 1
            return mid[key]

        nxt = []
        for a, b, c in faces:
            ab, bc, ca = midpoint(a, b), midpoint(b, c), midpoint(c, a)
            nxt += [(a, ab, ca), (b, bc, ab), (c, ca, bc), (ab, bc, ca)]
        faces = nxt
    pts = np.array(verts, np.float32)
    tris = np.array(faces, np.int32)
    return pts, pts[tris.ravel()].copy(), tris


def arrays(pts, normals, tris):
    return (_array.VectorArray(np.ascontiguousarray(pts, np.float32)),
            _array.VectorArray(np.ascontiguousarray(normals, np.float32)),
            _array.IntArray(np.ascontiguousarray(np.asarray(tris, np.int32).ravel())))


def sampler(pts, normals, tris):
    return _noisepoints.Noisepoints(*arrays(pts, normals, tris))


def vectors(arr):
    return np.frombuffer(arr.tobytes(), np.float32).reshape(-1, 3)


def floats(arr):
    return np.frombuffer(arr.tobytes(), np.float32)


def mesh_area(pts, tris):
    t = np.asarray(tris).reshape(-1, 3)
    p = pts.astype(np.float64)
    return 0.5 * np.linalg.norm(np.cross(p[t[:, 1]] - p[t[:, 0]], p[t[:, 2]] - p[t[:, 0]]), axis=1)


def grid_cells(samples, lo, hi, r):
    """The sampler's grid: half-to-even cell counts over the box."""
    lo = lo.astype(np.float32)
    ext = (hi - lo).astype(np.float32)
    n = np.maximum(np.rint(ext / np.float32(r)), 1).astype(np.int64)
    with np.errstate(invalid="ignore", divide="ignore"):
        inv = (np.float32(1.0) / (ext / n.astype(np.float32))).astype(np.float32)
        j = np.trunc((samples - lo) * inv)
    j = np.nan_to_num(j, nan=0.0)
    return np.clip(j, 0, n - 1).astype(np.int64)


def relative_radius(samples, area):
    d, _ = cKDTree(samples).query(samples, k=2)
    return d[:, 1].min() / np.sqrt(2.0 * area / (np.sqrt(3.0) * len(samples)))


# ---------------------------------------------------------------- type and errors

class TypeAndErrors(unittest.TestCase):
    def setUp(self):
        self.pts, self.nrm, self.tris = grid_mesh(2)
        self.np = sampler(self.pts, self.nrm, self.tris)

    def test_type_name_repr_and_no_subclassing(self):
        self.assertEqual(repr(self.np), "Noisepoints")
        self.assertEqual(type(self.np).__name__, "Noisepoints")
        self.assertEqual(type(self.np).__module__, "zarnwell.sampling")
        self.assertIs(_noisepoints.Noisepoints, type(self.np))
        with self.assertRaises(TypeError):
            type("Sub", (_noisepoints.Noisepoints,), {})

    def test_construction_errors(self):
        P, N, I = arrays(self.pts, self.nrm, self.tris)
        empty_v, empty_i = _array.VectorArray(), _array.IntArray()
        cases = [
            ((P, empty_v, I), ValueError, "Wrong input sizes Pos: 9 Nrm: 0 Inds: 24"),
            ((empty_v, N, I), ValueError, "Wrong input sizes Pos: 0 Nrm: 24 Inds: 24"),
            ((P, N, empty_i), ValueError, "Wrong input sizes Pos: 9 Nrm: 24 Inds: 0"),
            ((P, N, _array.IntArray([0, 1])), ValueError, "Indices must hold at least one triangle, got 2 indices"),
            ((P, N, _array.IntArray([0, 1, 9])), ValueError, "Index 9 at position 2 is out of range for 9 vertices"),
            ((P, N, _array.IntArray([0, -1, 2, 3])), ValueError,
             "Index -1 at position 1 is out of range for 9 vertices"),
            ((I, N, I), TypeError, None),
            ((P, N, P), TypeError, None),
        ]
        for args, exc, text in cases:
            for call in (lambda: _noisepoints.Noisepoints(*args), lambda: self.np.reset(*args)):
                with self.assertRaises(exc) as ctx:
                    call()
                if text is not None:
                    self.assertEqual(str(ctx.exception), text)
        # The failed resets left the prepared mesh in place.
        a = self.np.poisson_sampling_from_data(0.05, seed=3)
        b = sampler(self.pts, self.nrm, self.tris).poisson_sampling_from_data(0.05, seed=3)
        self.assertEqual(a[0].tobytes(), b[0].tobytes())

    def test_trailing_indices_are_ignored(self):
        P, N, _ = arrays(self.pts, self.nrm, self.tris)
        one = _noisepoints.Noisepoints(P, _array.VectorArray(self.nrm[:3]), _array.IntArray([0, 1, 4]))
        pos, _, _ = one.poisson_sampling_from_data(0.01, use_random=1, limit=50)
        self.assertEqual(len(pos), 50)
        # Seven indices: the seventh, even out of range, is never read.
        seven = _noisepoints.Noisepoints(P, _array.VectorArray(self.nrm[:7]), _array.IntArray([0, 1, 4, 0, 4, 3, 99]))
        pos, _, _ = seven.poisson_sampling_from_data(0.01, use_random=1, limit=50)
        self.assertTrue((vectors(pos)[:, :2] <= 0.5 + 1e-6).all())

    def test_sampling_errors(self):
        V = len(self.pts)
        cases = [
            (dict(), TypeError, "~poisson_sampling"),
            (dict(radius=0.1, weights=None), TypeError, "Invalid type for weights! Expected FloatArray!"),
            (dict(radius=0.1, weights=_array.IntArray([1] * V)), TypeError,
             "Invalid type for weights! Expected FloatArray!"),
            (dict(radius=0.1, weights=_array.FloatArray([1.0] * (V - 1))), ValueError,
             "Weights must have the same size as the num vertices"),
            (dict(radius=0.1, return_radius=1), TypeError, "~poisson_sampling"),
            (dict(radius=0.1, full_exclude=0), TypeError, "~poisson_sampling"),
            (dict(radius=0.1, use_gpu=None), TypeError, "~poisson_sampling"),
            (dict(radius="x"), TypeError, None),
        ]
        for kw, exc, text in cases:
            with self.assertRaises(exc) as ctx:
                self.np.poisson_sampling_from_data(**kw)
            # "~" marks the interpreter's own text: only the name it shows.
            if text is not None and text.startswith("~"):
                self.assertIn(text[1:], str(ctx.exception))
            elif text is not None:
                self.assertEqual(str(ctx.exception), text)

    def test_wrong_normal_count_is_caught_when_sampling(self):
        self.np.update_normals(_array.VectorArray(self.nrm[:-1]))
        with self.assertRaises(TypeError) as ctx:
            self.np.poisson_sampling_from_data(0.1)
        self.assertEqual(str(ctx.exception), "Per triangle vertex normals are expected!")
        flipped = -self.nrm
        self.np.update_normals(normals=_array.VectorArray(flipped))
        _, n, _ = self.np.poisson_sampling_from_data(0.1)
        self.assertTrue(np.allclose(vectors(n), [0.0, 0.0, -1.0]))
        with self.assertRaises(TypeError):
            self.np.update_normals(_array.IntArray([1, 2, 3]))

    def test_object_without_preparation_refuses_to_sample(self):
        bare = _noisepoints.Noisepoints.__new__(_noisepoints.Noisepoints)
        self.assertEqual(repr(bare), "Noisepoints")
        with self.assertRaises(ValueError):
            bare.poisson_sampling_from_data(0.1)


# ---------------------------------------------------------------- paths and radii

class Paths(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pts, cls.nrm, cls.tris = grid_mesh(10)
        cls.np = sampler(cls.pts, cls.nrm, cls.tris)

    def test_what_radii_hold(self):
        V = len(self.pts)
        w = _array.FloatArray(np.ones(V, np.float32))
        cases = [
            ("plain, not asked", dict(radius=0.05), lambda n: 0),
            ("plain, asked", dict(radius=0.05, return_radius=True), lambda n: n),
            ("one sample, no weights", dict(radius=5.0, return_radius=True), lambda n: 0),
            ("one sample, weights", dict(radius=5.0, return_radius=True, weights=w), lambda n: 1),
            ("random, no weights", dict(radius=0.05, return_radius=True, use_random=1), lambda n: 0),
            ("random, weights", dict(radius=0.05, return_radius=True, use_random=1, weights=w), lambda n: n),
            ("weighted, not asked", dict(radius=0.05, weights=w), lambda n: 0),
            ("weighted, asked", dict(radius=0.05, return_radius=True, weights=w), lambda n: n),
        ]
        for what, kw, expect in cases:
            pos, nrm, rad = self.np.poisson_sampling_from_data(**kw)
            self.assertEqual(len(pos), len(nrm), what)
            self.assertGreater(len(pos), 0, what)
            self.assertEqual(len(rad), expect(len(pos)), what)
            if len(rad):
                self.assertTrue(np.allclose(floats(rad), 0.05 if kw["radius"] < 1 else kw["radius"]), what)

    def test_edge_queries(self):
        one, _, _ = self.np.poisson_sampling_from_data(5.0)
        self.assertEqual(len(one), 1)
        zero = self.np.poisson_sampling_from_data(0.0, limit=100, return_radius=True)
        r = float(floats(zero[2])[0])
        self.assertAlmostEqual(r, (1.0 / (np.pi * 100)) ** 0.5, places=6)
        lim0 = self.np.poisson_sampling_from_data(0.05, limit=0, weights=_array.FloatArray([1.0] * len(self.pts)),
                                                  return_radius=True)
        self.assertEqual(len(lim0[0]), 1)
        self.assertTrue(np.isinf(floats(lim0[2])[0]))
        self.assertEqual(len(self.np.poisson_sampling_from_data(0.05, max_trials=0)[0]), 0)

    def test_flag_spellings_agree(self):
        base = self.np.poisson_sampling_from_data(0.05, use_random=1, seed=9)
        two = self.np.poisson_sampling_from_data(0.05, use_random=2, seed=9)
        self.assertEqual(base[0].tobytes(), two[0].tobytes())
        a = self.np.poisson_sampling_from_data(0.03, seed=9, max_trials=3)
        b = self.np.poisson_sampling_from_data(0.03, seed=9, max_trials=3, use_gpu=True)
        self.assertEqual(a[0].tobytes(), b[0].tobytes())
        # limit -1 is 2^32 - 1: no cap for this radius, the same as the
        # largest positive limit.
        c = self.np.poisson_sampling_from_data(0.03, seed=9, max_trials=3, limit=-1)
        d = self.np.poisson_sampling_from_data(0.03, seed=9, max_trials=3, limit=2 ** 31 - 1)
        self.assertEqual(c[0].tobytes(), d[0].tobytes())
        self.assertEqual(a[0].tobytes(), c[0].tobytes())

    def test_random_counts_per_triangle_follow_the_areas(self):
        pts, nrm, tris = grid_mesh(5, jitter=0.4, seed=5)
        s = sampler(pts, nrm, tris)
        n = 50000
        pos, _, _ = s.poisson_sampling_from_data(0.0, limit=n, use_random=1, seed=11)
        p = vectors(pos)[:, :2].astype(np.float64)
        self.assertEqual(len(p), n)
        # Which triangle holds each point: barycentric test in the plane.
        counts = np.zeros(len(tris), np.int64)
        owner = np.full(n, -1)
        for t, (a, b, c) in enumerate(tris):
            A, B, C = pts[a, :2], pts[b, :2], pts[c, :2]
            det = (B[0] - A[0]) * (C[1] - A[1]) - (C[0] - A[0]) * (B[1] - A[1])
            l1 = ((p[:, 0] - A[0]) * (C[1] - A[1]) - (C[0] - A[0]) * (p[:, 1] - A[1])) / det
            l2 = ((B[0] - A[0]) * (p[:, 1] - A[1]) - (p[:, 0] - A[0]) * (B[1] - A[1])) / det
            inside = (l1 >= -1e-5) & (l2 >= -1e-5) & (l1 + l2 <= 1 + 1e-5) & (owner < 0)
            owner[inside] = t
        self.assertTrue((owner >= 0).all())
        counts = np.bincount(owner, minlength=len(tris))
        area = mesh_area(pts, tris)
        expected = n * area / area.sum()
        chi2 = ((counts - expected) ** 2 / expected).sum()
        self.assertGreater(stats.chi2.sf(chi2, len(tris) - 1), 1e-3, f"chi2 {chi2}")


# ---------------------------------------------------------------- spacing metrics

class Spacing(unittest.TestCase):
    def check_plain(self, pts, nrm, tris, r, trials):
        s = sampler(pts, nrm, tris)
        pos, nn, _ = s.poisson_sampling_from_data(r, max_trials=trials, seed=4)
        p = vectors(pos)
        self.assertGreater(len(p), 500)
        self.assertTrue(np.allclose(np.linalg.norm(vectors(nn), axis=1), 1.0, atol=1e-5))
        tree = cKDTree(p)
        self.assertEqual(len(tree.query_pairs(0.75 * r)), 0, "pairs closer than 0.75 r")
        cells = grid_cells(p, pts.min(0), pts.max(0), r)
        close = np.array(sorted(tree.query_pairs(r * (1 - 1e-6))), np.int64).reshape(-1, 2)
        if len(close):
            gap = np.abs(cells[close[:, 0]] - cells[close[:, 1]]).max(1)
            self.assertTrue((gap >= 2).all(), "samples of neighbouring cells closer than r")
        self.assertEqual(len(np.unique(cells, axis=0)), len(p), "two samples in one cell")
        return p

    def test_flat_square_and_icosphere(self):
        meshes = [("square", grid_mesh(30), 0.02, 1.0), ("icosphere", icosphere(4), 0.04, None)]
        for name, (pts, nrm, tris), r, area in meshes:
            area = mesh_area(pts, tris).sum()
            for trials in (1, 5):
                p = self.check_plain(pts, nrm, tris, r, trials)
                rho = relative_radius(p, area)
                # Recorded: 0.623 and 0.676 on the square, 0.625 and 0.669
                # on the icosphere (1 and 5 trials).
                self.assertTrue(0.58 < rho < 0.72, f"{name} trials {trials}: relative radius {rho}")

    def test_gaps_shrink_as_trials_grow(self):
        pts, nrm, tris = grid_mesh(20)
        s = sampler(pts, nrm, tris)
        probes = np.random.default_rng(1).uniform(0, 1, (40000, 2))
        probes = np.c_[probes, np.zeros(len(probes))]
        gaps, counts = [], []
        for trials in (1, 2, 4, 16):
            p = vectors(s.poisson_sampling_from_data(0.02, max_trials=trials, seed=2)[0])
            d, _ = cKDTree(p).query(probes)
            gaps.append(np.quantile(d, 0.99))
            counts.append(len(p))
        self.assertEqual(counts, sorted(counts))
        for a, b in zip(gaps, gaps[1:]):
            self.assertLessEqual(b, a * 1.0001)
        self.assertLess(gaps[-1], 0.9 * gaps[0])

    def test_thin_diagonal_mesh_keeps_its_spacing(self):
        # Far more grid cells in the box than 2^31, few of them touched.
        seg, L, w = 200, 3000.0, 0.8
        t = np.linspace(0, L, seg + 1)
        pts = np.empty((2 * (seg + 1), 3), np.float32)
        pts[0::2] = np.c_[t, t, t]
        pts[1::2] = np.c_[t + w, t - w, t]
        tris = []
        for i in range(seg):
            a = 2 * i
            tris += [(a, a + 1, a + 3), (a, a + 3, a + 2)]
        tris = np.array(tris, np.int32)
        nrm = np.tile([0.0, 0.0, 1.0], (tris.size, 1))
        r = 1.0
        ext = pts.max(0) - pts.min(0)
        self.assertGreater(np.prod(np.rint(ext / r)), 2.0 ** 31)
        self.check_plain(pts, nrm, tris, r, 8)


# ---------------------------------------------------------------- weights

class Weights(unittest.TestCase):
    def test_radii_follow_the_weights(self):
        pts, nrm, tris = grid_mesh(24)
        s = sampler(pts, nrm, tris)
        w = pts[:, 0].copy()  # 0 on the left edge, 1 on the right
        r, R = 0.015, 0.06
        pos, _, rad = s.poisson_sampling_from_data(r, weights=_array.FloatArray(w), max_radius=R, threshold=0.0,
                                                   max_trials=4, return_radius=True)
        p, radii = vectors(pos), floats(rad)
        self.assertGreater(len(p), 200)
        self.assertTrue(np.allclose(radii, R + (r - R) * p[:, 0], atol=1e-5))
        self.assertTrue((np.diff(radii) <= 0).all(), "largest radius first")
        tree = cKDTree(p)
        for i in np.nonzero(radii > r)[0]:
            near = [j for j in tree.query_ball_point(p[i], radii[i] * (1 - 1e-5)) if j > i]
            self.assertEqual(near, [], "a later sample inside a larger radius")
        # Density follows the weights.
        left = (p[:, 0] < 0.5).sum()
        self.assertLess(2 * left, len(p) - left)

    def test_half_rejected_mesh_samples_only_kept_triangles(self):
        pts, nrm, tris = grid_mesh(16)
        s = sampler(pts, nrm, tris)
        # The left half weighs 0: its triangles fail the filter.
        w = (pts[:, 0] > 0.5 - 1e-6).astype(np.float32)
        for use_random in (1, 0):
            pos, _, _ = s.poisson_sampling_from_data(0.01, weights=_array.FloatArray(w), threshold=0.5,
                                                     full_exclude=True, use_random=use_random, seed=8,
                                                     max_trials=3)
            p = vectors(pos)
            self.assertGreater(len(p), 100)
            self.assertTrue((p[:, 0] >= 0.5 - 1e-5).all())
            # The kept half is covered throughout, its far corners included.
            self.assertGreater(p[:, 1].max(), 0.95)
            self.assertLess(p[:, 1].min(), 0.05)

    def test_filter_modes_at_the_threshold(self):
        # Two separate triangles: A on the left, B on the right.
        pts = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [5, 0, 0], [6, 0, 0], [5, 1, 0]], np.float32)
        tris = np.array([[0, 1, 2], [3, 4, 5]], np.int32)
        nrm = np.tile([0.0, 0.0, 1.0], (6, 1))
        s = sampler(pts, nrm, tris)
        cases = [
            # full_exclude: every corner at or above: A's (0.25, 1, 1) stays,
            # B's 0.2 corner drops it.
            ([0.25, 1, 1, 0.2, 1, 1], 0.25, True, "A"),
            # sums: B's 0.2 + 1 + 1 > 0.25 stays as well.
            ([0.25, 1, 1, 0.2, 1, 1], 0.25, False, "AB"),
            # a sum exactly at the threshold drops A.
            ([0.25, 0.25, 0.25, 1, 1, 1], 0.75, False, "B"),
        ]
        for weights, thr, full, where in cases:
            pos, _, _ = s.poisson_sampling_from_data(0.0, limit=400, weights=_array.FloatArray(weights),
                                                     threshold=thr, full_exclude=full, use_random=1, seed=1)
            x = vectors(pos)[:, 0]
            self.assertEqual("A" in where, bool((x < 2).any()), (weights, thr, full))
            self.assertEqual("B" in where, bool((x > 2).any()), (weights, thr, full))


# ---------------------------------------------------------------- repeatability and references

RUN_SCRIPT = r"""
import hashlib, sys
sys.path.insert(0, sys.argv[1])
import numpy as np, _array, _noisepoints
sys.path.insert(0, sys.argv[2])
from test_noisepoints import icosphere, arrays
pts, nrm, tris = icosphere(5)
s = _noisepoints.Noisepoints(*arrays(pts, nrm, tris))
h = hashlib.sha256()
w = _array.FloatArray((0.5 + 0.5 * pts[:, 2]).astype(np.float32))
for kw in (dict(), dict(weights=w, max_radius=0.03, threshold=0.2, return_radius=True)):
    for out in s.poisson_sampling_from_data(0.01, seed=77, max_trials=3, **kw):
        h.update(out.tobytes())
print(h.hexdigest())
"""


class Repeatability(unittest.TestCase):
    def test_bit_identical_on_one_and_all_processors(self):
        here = os.path.dirname(os.path.abspath(__file__))
        modules = os.path.dirname(_noisepoints.__file__)
        digests = []
        allowed = sorted(os.sched_getaffinity(0))
        for cpus in (str(allowed[0]), ",".join(map(str, allowed))):
            out = subprocess.run(["taskset", "-c", cpus, sys.executable, "-c", RUN_SCRIPT, modules, here],
                                 check=True, capture_output=True, text=True)
            digests.append(out.stdout.strip())
        self.assertEqual(digests[0], digests[1])

    def test_no_reference_or_memory_leak_in_a_loop(self):
        pts, nrm, tris = grid_mesh(20)
        P, N, I = arrays(pts, nrm, tris)
        w = _array.FloatArray(np.ones(len(pts), np.float32))
        s = _noisepoints.Noisepoints(P, N, I)
        refs = [sys.getrefcount(o) for o in (P, N, I, w, s)]

        def rss_kb():
            with open("/proc/self/statm") as f:
                return int(f.read().split()[1]) * resource.getpagesize() // 1024

        def loop(k):
            for i in range(k):
                s.poisson_sampling_from_data(0.01, seed=i % 3, return_radius=True)
                s.poisson_sampling_from_data(0.01, weights=w, seed=1, return_radius=True)
                s.poisson_sampling_from_data(0.01, use_random=1)
                s.reset(P, N, I)
                _noisepoints.Noisepoints(P, N, I)
                try:
                    s.poisson_sampling_from_data(0.01, weights=None)
                except TypeError:
                    pass

        loop(20)
        before = rss_kb()
        loop(300)
        grown = rss_kb() - before
        self.assertEqual(refs, [sys.getrefcount(o) for o in (P, N, I, w, s)])
        self.assertLess(grown, 16 * 1024, f"resident set grew by {grown} KiB")


if __name__ == "__main__":
    unittest.main()
