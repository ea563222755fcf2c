"""cloudsieve under CPython 3.9: every documented example, the argument
checks with their exact exception types and texts, the diagnostic bytes on
the C runtime's standard output, the neighbour lists against brute force and
scipy's cKDTree (Debian's python3 in a subprocess), clusters against the
cell rule, and reference counts over many calls."""

import ctypes
import gc
import json
import math
import os
import random
import subprocess
import sys
import tempfile
import unittest

import _array
import _math
import cloudsieve

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference  # noqa: E402
from reference import f32  # noqa: E402

V = _math.Vector3f
VT = "_math.Vector3f"
LIBC = ctypes.CDLL(None)
NAN = float("nan")


def capture(fn, *args, **kwargs):
    """(result, exception, bytes printed on file descriptor 1)."""
    LIBC.fflush(None)
    sys.stdout.flush()
    with tempfile.TemporaryFile() as tmp:
        saved = os.dup(1)
        os.dup2(tmp.fileno(), 1)
        result = exc = None
        try:
            result = fn(*args, **kwargs)
        except Exception as e:  # noqa: BLE001 - handed back to the caller
            exc = e
        finally:
            LIBC.fflush(None)
            os.dup2(saved, 1)
            os.close(saved)
        tmp.seek(0)
        return result, exc, tmp.read()


def call(fn, *args, **kwargs):
    """The result, the diagnostics discarded; exceptions propagate."""
    result, exc, _ = capture(fn, *args, **kwargs)
    if exc is not None:
        raise exc
    return result


def vecs(*triples):
    return [V(*t) for t in triples]


def xyz(v):
    return (v.x, v.y, v.z)


def f32v(*t):
    return tuple(f32(c) for c in t)


class OnlyLen:
    def __len__(self):
        return 0


class OnlyGetitem:
    def __getitem__(self, i):
        raise IndexError(i)


class Seq:
    """A sequence that is neither a list nor a tuple."""

    def __init__(self, items):
        self.items = list(items)

    def __len__(self):
        return len(self.items)

    def __getitem__(self, i):
        return self.items[i]


class BrokenRow:
    def __len__(self):
        return 1

    def __getitem__(self, i):
        raise RuntimeError("no item")


class SubVector(V):
    pass


def random_cloud(n, seed, scale=1.0, duplicates=0):
    rng = random.Random(seed)
    pts = [(f32(rng.uniform(0, scale)), f32(rng.uniform(0, scale)), f32(rng.uniform(0, scale))) for _ in range(n)]
    for _ in range(duplicates):
        pts.insert(rng.randrange(len(pts) + 1), pts[rng.randrange(len(pts))])
    return pts


# ------------------------------------------------------------------ errors

GETITEM_MSG = "First argument of type %s, is missing __getitem__ method. Expected a sequence of Vector3f"
LEN_MSG = "First argument of type %s, is missing __len__ method. Expected a sequence of Vector3f"
LIST_MSG = "Firs argument of type %s, expected list of Vector3f"
ELEM_MSG = "The element %d is of type %s expected %s"
BLUR_MSG = 'Invalid blur_type %d. Supported types are 0 for "Box Blur" and 1 for "Gaussian Blur"'
CLUSTER_MSG = "Cluster %d element %d not in data. The clusters provided are invalid."
P3 = vecs((0, 0, 0), (1, 0, 0), (2, 0, 0))

ERRORS = [
    # name, call, exception type, message (None: any text)
    ("radius -0.5", lambda: cloudsieve.get_neighbours(P3, -0.5), ValueError, "Invalid search radius 0"),
    ("radius -2.7", lambda: cloudsieve.get_neighbours(P3, -2.7), ValueError, "Invalid search radius -2"),
    ("radius 0", lambda: cloudsieve.get_neighbours(P3, 0.0), ValueError, "Invalid search radius 0"),
    ("radius -1e30", lambda: cloudsieve.get_neighbours(P3, -1e30), ValueError, "Invalid search radius -2147483648"),
    ("neighbours of an int", lambda: cloudsieve.get_neighbours(5, 1.0), NotImplementedError, GETITEM_MSG % "int"),
    ("len only", lambda: cloudsieve.get_neighbours(OnlyLen(), 1.0), NotImplementedError, GETITEM_MSG % "OnlyLen"),
    ("getitem only", lambda: cloudsieve.create_clusters(OnlyGetitem(), 1.0), NotImplementedError,
     LEN_MSG % "OnlyGetitem"),
    ("reader: a tuple item", lambda: cloudsieve.get_neighbours([V(), (1, 2, 3)], 1.0), TypeError,
     ELEM_MSG % (1, "tuple", VT)),
    ("reader: a subclass", lambda: cloudsieve.create_clusters([V(), V(), SubVector()], 1.0), TypeError,
     ELEM_MSG % (2, "SubVector", VT)),
    ("median cut: an int", lambda: cloudsieve.median_cut_clusters(5, 2), TypeError, None),
    ("median cut: a float item", lambda: cloudsieve.median_cut_clusters([V(), 1.5], 2), TypeError,
     ELEM_MSG % (1, "float", VT)),
    ("median cut: missing count", lambda: cloudsieve.median_cut_clusters(P3), TypeError, None),
    ("parser: missing radius", lambda: cloudsieve.get_neighbours(P3), TypeError, None),
    ("parser: text radius", lambda: cloudsieve.get_neighbours(P3, "1"), TypeError, None),
    ("parser: huge mode", lambda: cloudsieve.get_neighbours(P3, 1.0, 2 ** 40), OverflowError, None),
    ("blur type 2", lambda: cloudsieve.blur_kernel([[1]], [[0.5]], 2), ValueError, BLUR_MSG % 2),
    ("blur type -1", lambda: cloudsieve.blur_kernel([[1]], [[0.5]], -1), ValueError, BLUR_MSG % -1),
    ("blur ids tuple", lambda: cloudsieve.blur_kernel(([1],), [[0.5]]), TypeError, LIST_MSG % "tuple"),
    ("blur distances tuple", lambda: cloudsieve.blur_kernel([[1]], ([0.5],)), TypeError, LIST_MSG % "tuple"),
    ("blur lengths", lambda: cloudsieve.blur_kernel([[1], [0]], [[0.5]]), IndexError,
     "neighbours_ids is 2 and neighbours_dis is 1. Unable to proceed with non matching items.   "),
    ("blur row sizes", lambda: cloudsieve.blur_kernel([[1], [0, 2]], [[0.5], [0.5]], 1), IndexError,
     "Different sizes for the elements at index 1, can not compute the kernel"),
    ("blur distance row tuple", lambda: cloudsieve.blur_kernel([[1]], [(0.5,)], 1), TypeError, LIST_MSG % "tuple"),
    ("blur id fetch", lambda: cloudsieve.blur_kernel([BrokenRow()], [[0.5]]), IndexError, "ERROR WHILE GETTING ID 0"),
    ("convolution first", lambda: cloudsieve.convolution(5, [[1.0]], [[0]]), NotImplementedError,
     GETITEM_MSG % "int"),
    ("convolution second", lambda: cloudsieve.convolution(P3, 5.0, [[0]]), NotImplementedError,
     GETITEM_MSG % "float"),
    ("convolution third", lambda: cloudsieve.convolution(P3, [[1.0]], OnlyGetitem()), NotImplementedError,
     LEN_MSG % "OnlyGetitem"),
    ("convolution missing row", lambda: cloudsieve.convolution(P3, [[1.0]] * 2, [[0]] * 3), IndexError,
     "Unable to get"),
    ("convolution short id row", lambda: cloudsieve.convolution(P3[:1], [[1.0, 1.0]], [[0]]), IndexError,
     "Unable to get"),
    ("convolution id outside", lambda: cloudsieve.convolution(P3[:1], [[1.0]], [[3]]), IndexError, "Unable to get"),
    ("convolution rows of a sequence", lambda: cloudsieve.convolution(P3[:1], Seq([[1.0]]), [[0]]), TypeError,
     LIST_MSG % "Seq"),
    ("convolution element", lambda: cloudsieve.convolution([V(), 2.0], [[1.0], [1.0]], [[0], [1]]), TypeError,
     ELEM_MSG % (1, "float", VT)),
    ("quantize no clusters", lambda: cloudsieve.quantize(P3, []), ValueError,
     "Can not compute with less than one cluster, current clusters are 0"),
    ("quantize first", lambda: cloudsieve.quantize(OnlyLen(), [[0]]), NotImplementedError,
     GETITEM_MSG % "OnlyLen"),
    ("quantize id past data", lambda: cloudsieve.quantize(P3, [[0], [1, 3]]), IndexError, CLUSTER_MSG % (1, 3)),
    ("quantize negative id", lambda: cloudsieve.quantize(P3, [[0, -1]]), IndexError, CLUSTER_MSG % (0, -1)),
    ("quantize element", lambda: cloudsieve.quantize([V(), (1, 1, 1)], [[0, 1]]), TypeError,
     ELEM_MSG % (1, "tuple", VT)),
    ("quantize item 0 not a vector", lambda: cloudsieve.quantize([(1, 1, 1), V()], [[1, 0]]), TypeError,
     ELEM_MSG % (1, "tuple", VT)),
    ("quantize empty data", lambda: cloudsieve.quantize([], [[0]]), IndexError, CLUSTER_MSG % (0, 0)),
    ("centroids tuple", lambda: cloudsieve.centroids(P3, ([0],)), TypeError, LIST_MSG % "tuple"),
    ("centroids cluster kind", lambda: cloudsieve.centroids(P3, [5]), NotImplementedError, GETITEM_MSG % "int"),
    ("centroids id past data", lambda: cloudsieve.centroids(P3, [[0, 1], [3]]), IndexError, CLUSTER_MSG % (1, 3)),
    ("centroids negative id", lambda: cloudsieve.centroids(P3, [[-1]]), IndexError, CLUSTER_MSG % (0, -1)),
    ("centroids element", lambda: cloudsieve.centroids([V(), SubVector()], [[0, 1]]), TypeError,
     ELEM_MSG % (1, "SubVector", VT)),
    ("points_array dims 4", lambda: cloudsieve.points_array(dimensions=4), ValueError,
     "Wrong dimensions 4, only 1, 2 and 3 are valid"),
    ("points_array plane 0", lambda: cloudsieve.points_array(plane=0), ValueError,
     "Wrong plane 0, only 1, 2 and 3 are valid"),
    ("points_array dims before plane", lambda: cloudsieve.points_array(dimensions=0, plane=0), ValueError,
     "Wrong dimensions 0, only 1, 2 and 3 are valid"),
    ("points_array negative", lambda: cloudsieve.points_array(num_points=-1), ValueError, None),
    ("points_array too many", lambda: cloudsieve.points_array(num_points=2 ** 31 - 1, dimensions=3), ValueError,
     None),
    ("points_array beyond memory", lambda: cloudsieve.points_array(num_points=2 ** 31 - 1), ValueError, None),
    ("points_array2 x", lambda: cloudsieve.points_array2(num_x=1), ValueError,
     "Wrong number of points on the x axis 1, must be at least 2"),
    ("points_array2 y in one dimension", lambda: cloudsieve.points_array2(num_y=1, dimensions=1), ValueError,
     "Wrong number of points on the y axis 1, must be at least 2"),
    ("points_array2 z", lambda: cloudsieve.points_array2(num_z=-4), ValueError,
     "Wrong number of points on the z axis -4, must be at least 2"),
    ("points_array2 dims", lambda: cloudsieve.points_array2(dimensions=5), ValueError,
     "Wrong dimensions 5, only 1, 2 and 3 are valid"),
    ("points_array2 plane", lambda: cloudsieve.points_array2(plane=4), ValueError,
     "Wrong plane 4, only 1, 2 and 3 are valid"),
    ("points_array2 past 32 bits", lambda: cloudsieve.points_array2(65536, 65536, 2), ValueError, None),
    ("huge grid", lambda: cloudsieve.create_clusters(vecs((0, 0, 0), (1000, 1000, 1000)), 1e-6, 1, 0),
     MemoryError, None),
]


HALF_MEMORY = os.sysconf("SC_PHYS_PAGES") * os.sysconf("SC_PAGE_SIZE") // 2
if (2 ** 31 - 1) * 12 > HALF_MEMORY:
    ERRORS.append(("points_array2 beyond memory", lambda: cloudsieve.points_array2(2 ** 31 - 1, 2, 2, 1), ValueError,
                   None))


class Errors(unittest.TestCase):
    def test_types_and_texts(self):
        for name, fn, kind, message in ERRORS:
            with self.subTest(name):
                result, exc, _ = capture(fn)
                self.assertIsNone(result)
                self.assertIs(type(exc), kind, repr(exc))
                if message is not None:
                    self.assertEqual(str(exc), message)

    def test_nothing_printed_before_argument_errors(self):
        for fn in (lambda: cloudsieve.get_neighbours(P3, -1.0), lambda: cloudsieve.get_neighbours(OnlyLen(), 1.0),
                   lambda: cloudsieve.points_array(dimensions=4), lambda: cloudsieve.points_array2(num_x=1),
                   lambda: cloudsieve.create_clusters(5, 1.0)):
            _, exc, out = capture(fn)
            self.assertIsNotNone(exc)
            self.assertEqual(out, b"")


# --------------------------------------------------------- module frame

class ModuleFrame(unittest.TestCase):
    def test_module_and_docstrings(self):
        self.assertEqual(cloudsieve.__doc__, "implements point operations")
        opening = {
            "convolution": "Perform a convolution computation on the vector data provided, given two matching arrays.",
            "blur_kernel": "Compute the kernels for a blur given the neighbours ids and distances from each point.",
            "get_neighbours": "Given an array of positions and a radius, return a list where:",
            "create_clusters": "Given an array of positions threshold radius, return the groups of ids",
            "median_cut_clusters":
                "Given an array of Vector3f and the number of desired clusters, return the groups of ids",
            "quantize": "Apply the averaged version of some data, given the data and a cluster for each piece of data.",
            "centroids": "Given an array of positions, and a list containing lists of ids to merge together, return an",
            "points_array": "Build a line, grid or cubic grid of points",
            "points_array2": "Build a line, grid or cubic grid of points",
        }
        names = sorted(n for n in dir(cloudsieve) if not n.startswith("__"))
        self.assertEqual(names, sorted(opening))
        for name, first in opening.items():
            doc = getattr(cloudsieve, name).__doc__
            self.assertEqual(doc.split("\n")[0], first)
            self.assertIn(":return:", doc)

    def test_keywords(self):
        pts = vecs((0, 0, 0), (0.5, 0, 0))
        self.assertEqual(call(cloudsieve.get_neighbours, points_list=pts, radius=1.0, dispatch_mode=0),
                         ([[1], [0]], [[0.5], [0.5]]))
        self.assertEqual(call(cloudsieve.create_clusters, points_list=pts, radius=1.0, dispatch_mode=1,
                              use_safe_rad=0), [[0, 1]])
        self.assertEqual(call(cloudsieve.median_cut_clusters, py_vectors_array=pts, num_clusters=1), ((0, 1),))

    def test_sequences_of_every_kind(self):
        pts = vecs((0, 0, 0), (0.5, 0, 0))
        want = ([[1], [0]], [[0.5], [0.5]])
        for seq in (pts, tuple(pts), Seq(pts)):
            self.assertEqual(call(cloudsieve.get_neighbours, seq, 1.0), want)

    def test_reader_lines_for_three_points(self):
        pts = vecs((0, 1, 2), (-1.5, 0.25, 3), (7, 8, 9))
        _, exc, out = capture(cloudsieve.median_cut_clusters, pts, 1)
        self.assertIsNone(exc)
        want = b""
        for i, p in enumerate(pts):
            want += b"in the loop %d Point class type is: _math.Vector3f \n" % i
            want += b"Extracted point data x %f y %f z %f \n" % xyz(p)
        self.assertEqual(out, want)
        self.assertEqual(len(out.splitlines()), 6)

    def test_reader_prints_nothing_for_no_points(self):
        self.assertEqual(capture(cloudsieve.median_cut_clusters, [], 1)[2], b"")

    def test_bounds_lines_are_the_points_own(self):
        _, _, out = capture(cloudsieve.get_neighbours, vecs((2, 3, 4), (5, 6, 7)), 1.0)
        self.assertIn(b"Point 2.000000 3.000000 4.000000 is the minPoint \n"
                      b"Point 5.000000 6.000000 7.000000 is the maxPoint \n", out)


# ------------------------------------------------------ grid and neighbours

class Neighbours(unittest.TestCase):
    def check_against_model(self, pts, radius, mode):
        got, exc, out = capture(cloudsieve.get_neighbours, pts, radius, mode)
        self.assertIsNone(exc)
        want, want_out = reference.get_neighbours(pts, radius, mode)
        self.assertEqual(got, (want[0], want[1]))
        self.assertEqual(out, want_out)

    def test_diagnostics_byte_for_byte(self):
        cases = [
            ([], 1.0), (vecs((1, 2, 3)), 1.0), (vecs((0, 0, 0), (1, 0, 0), (0.5, 0, 0)), 1.0),
            (vecs((0, 0, 0), (3, 0.5, 0), (0.25, 4, 1), (2, 2, 2), (3.5, 3.5, 0.5)), 0.75),
            ([V(*p) for p in random_cloud(12, 3, scale=4.0, duplicates=2)], 0.6),
        ]
        for pts, radius in cases:
            for mode in (0, 1):
                with self.subTest(n=len(pts), mode=mode):
                    self.check_against_model(pts, radius, mode)

    def test_examples(self):
        self.assertEqual(call(cloudsieve.get_neighbours, [], 1.0), ([], []))
        self.assertEqual(call(cloudsieve.get_neighbours, [V(3, 3, 3)], 1.0), ([[]], [[]]))
        self.assertEqual(call(cloudsieve.get_neighbours, vecs((0, 0, 0), (0, 1, 0)), 1.0),
                         ([[1], [0]], [[1.0], [1.0]]))
        self.assertEqual(call(cloudsieve.get_neighbours, vecs((2, 2, 2), (2, 2, 2)), 0.5),
                         ([[1], [0]], [[0.0], [0.0]]))
        _, _, out = capture(cloudsieve.get_neighbours, [], 1.0)
        self.assertIn(b"Grid nodes num 1 created with radius of 1.000000\n", out)

    def test_one_node_when_points_are_close(self):
        pts = [V(*p) for p in random_cloud(20, 5, scale=0.9)]
        _, _, out = capture(cloudsieve.get_neighbours, pts, 1.0)
        self.assertIn(b"Grid nodes num 1 created", out)

    def test_dispatch_modes_agree(self):
        for seed in range(4):
            pts = [V(*p) for p in random_cloud(80, seed, scale=3.0, duplicates=5)]
            self.assertEqual(call(cloudsieve.get_neighbours, pts, 0.4, 0), call(cloudsieve.get_neighbours, pts, 0.4, 1))

    def test_against_brute_force(self):
        for seed, n, scale, radius in ((1, 300, 1.0, 0.15), (2, 250, 10.0, 1.2), (3, 200, 0.01, 0.003)):
            pts = random_cloud(n, seed, scale=scale, duplicates=20)
            got = call(cloudsieve.get_neighbours, [V(*p) for p in pts], radius)
            self.assertEqual(got, reference.brute_neighbours(pts, radius))

    def test_against_scipy(self):
        py = os.environ.get("BRIM_REFERENCE_PYTHON", "/usr/bin/python3")
        script = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scipy_neighbours.py")
        for seed, n, radius in ((11, 3000, 0.07), (12, 2000, 0.12)):
            pts = random_cloud(n, seed, duplicates=100)
            ids, dists = call(cloudsieve.get_neighbours, [V(*p) for p in pts], radius)
            # A sanitized run preloads the checkers; scipy's interpreter goes without.
            env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
            done = subprocess.run([py, script], input=json.dumps({"points": pts, "radius": f32(radius)}).encode(),
                                  stdout=subprocess.PIPE, check=True, env=env)
            ref = json.loads(done.stdout)
            for g in range(len(pts)):
                self.assertEqual(ids[g], sorted(ids[g]))
                self.assertNotIn(g, ids[g])
                ours = dict(zip(ids[g], dists[g]))
                theirs = dict(zip(ref["ids"][g], ref["dists"][g]))
                # Pairs within a rounding of the radius may fall either way.
                near = lambda d: abs(d - f32(radius)) < 1e-5  # noqa: E731
                self.assertEqual({o for o, d in ours.items() if not near(d)},
                                 {o for o, d in theirs.items() if not near(d)})
                for o, d in ours.items():
                    self.assertEqual(f32(d), d)
                    if o in theirs:
                        self.assertAlmostEqual(d, theirs[o], delta=1e-6)

    def test_nan_radius_finds_nothing(self):
        pts = vecs((0, 0, 0), (0.1, 0, 0), (5, 5, 5))
        self.assertEqual(call(cloudsieve.get_neighbours, pts, NAN), ([[], [], []], [[], [], []]))
        _, _, out = capture(cloudsieve.get_neighbours, pts, NAN)
        self.assertIn(b"division_factor 0 \n", out)
        self.assertNotIn(b"New node_density", out)
        for safe in (0, 1):
            for mode in (0, 1):
                self.assertEqual(call(cloudsieve.create_clusters, pts, NAN, mode, safe), [])

    def test_infinite_extents_end_the_growth(self):
        # Extents overflow to infinity: the size grows until it is infinite
        # too, and the quotients that are not numbers count no divisions.
        pts = vecs((-3e38, 0, 0), (3e38, 0, 0))
        inf = float("inf")
        self.assertEqual(call(cloudsieve.get_neighbours, pts, inf), ([[1], [0]], [[inf], [inf]]))
        got, _, out = capture(cloudsieve.get_neighbours, pts, 1.0)
        self.assertEqual(got, ([[], []], [[], []]))
        self.assertIn(b"out size inf \n", out)
        self.assertEqual(call(cloudsieve.create_clusters, pts, inf, 1, 0), [[0, 1]])

    def test_unreceived_point_gets_empty_lists(self):
        # Not-a-number coordinates fall in no closed cell box.
        pts = vecs((0, 0, 0), (NAN, 0, 0), (0.5, 0, 0))
        got, _, out = capture(cloudsieve.get_neighbours, pts, 1.0, 0)
        self.assertEqual(got, ([[2], [], [0]], [[0.5], [], [0.5]]))
        self.assertIn(b"FUCK!! 1 is NULL \n", out)
        self.assertIn(b"Positions stored mismatch!!! pos num 3 stored 2 \n", out)
        _, _, out = capture(cloudsieve.get_neighbours, vecs((0, 0, 0), (0.5, 0, 0)), 1.0, 0)
        self.assertNotIn(b"FUCK!!", out)
        # The index assignment puts it in a cell, but in no halo.
        got, _, out = capture(cloudsieve.get_neighbours, pts, 1.0, 1)
        self.assertEqual(got, ([[2], [], [0]], [[0.5], [], [0.5]]))
        self.assertIn(b"Point 1 belongs to node 0 0 0 NODE ID 0 \n", out)
        self.assertNotIn(b"FUCK!!", out)

    def test_fit_assignment_prints_every_point_for_every_cell(self):
        pts = vecs((0, 0, 0), (10, 0, 0), (5, 0, 0))
        _, _, out = capture(cloudsieve.create_clusters, pts, 1.0, 0, 0)
        self.assertEqual(out.count(b"Fit point 5.000000 0.000000 0.000000 ID 2 ... \n"), 10)
        self.assertEqual(out.count(b"Fit point"), 30)


# --------------------------------------------------------------- clusters

def brute_clusters(pts, radius):
    """create_clusters' cell rule with the radius as cell size, by model."""
    return reference.create_clusters([V(*p) for p in pts], radius, 1, 0)[0]


class Clusters(unittest.TestCase):
    def test_examples(self):
        self.assertEqual(call(cloudsieve.create_clusters, vecs((0, 0, 0), (0.5, 0, 0), (10, 0, 0)), 1.0, 1, 0),
                         [[0, 1]])
        self.assertEqual(call(cloudsieve.create_clusters, [], 1.0), [])
        self.assertEqual(call(cloudsieve.create_clusters, vecs((0, 0, 0), (5, 0, 0), (0, 5, 0)), 1.0), [])
        # Radius zero or below: no clusters under the index assignment.
        pts = vecs((0, 0, 0), (0, 0, 0), (1, 1, 1))
        for radius in (0.0, -1.0):
            for safe in (0, 1):
                self.assertEqual(call(cloudsieve.create_clusters, pts, radius, 1, safe), [])

    def test_diagnostics_byte_for_byte(self):
        for pts, radius, mode, safe in (
                (vecs((0, 0, 0), (0.5, 0, 0), (10, 0, 0)), 1.0, 1, 0),
                (vecs((0, 0, 0), (0.5, 0, 0), (10, 0, 0)), 1.0, 0, 0),
                (vecs((0, 0, 0), (0.2, 0.2, 0), (3, 0, 1), (3.1, 0, 1), (1, 1, 1)), 0.5, 1, 1),
                ([V(*p) for p in random_cloud(15, 8, scale=3.0, duplicates=2)], 0.5, 1, 0)):
            got, exc, out = capture(cloudsieve.create_clusters, pts, radius, mode, safe)
            self.assertIsNone(exc)
            want, want_out = reference.create_clusters(pts, radius, mode, safe)
            self.assertEqual(got, want)
            self.assertEqual(out, want_out)

    def test_against_the_cell_rule(self):
        for seed in range(5):
            pts = random_cloud(150, 20 + seed, scale=5.0, duplicates=10)
            got = call(cloudsieve.create_clusters, [V(*p) for p in pts], 0.4, 1, 0)
            self.assertEqual(got, brute_clusters(pts, 0.4))
            # Every member has another point within the radius; no index twice.
            ids, _ = reference.brute_neighbours(pts, 0.4)
            flat = [i for c in got for i in c]
            self.assertEqual(len(flat), len(set(flat)))
            for c in got:
                self.assertGreater(len(c), 1)
                self.assertEqual(c, sorted(c))
                for i in c:
                    self.assertTrue(ids[i])

    def test_lone_qualified_point_makes_no_cluster(self):
        # Point 0 is near point 1 only, and 1 sits in the next cell alone.
        pts = vecs((0.9, 0, 0), (1.1, 0, 0), (0, 0, 0.0), (3, 0, 0))
        got = call(cloudsieve.create_clusters, pts, 0.25, 1, 0)
        self.assertEqual(got, brute_clusters([xyz(p) for p in pts], 0.25))
        self.assertEqual(got, [])


class MedianCut(unittest.TestCase):
    def test_examples(self):
        line = vecs((0, 0, 0), (1, 0, 0), (2, 0, 0), (3, 0, 0))
        self.assertEqual(call(cloudsieve.median_cut_clusters, line, 2), ((0, 1), (2, 3)))
        for k in (0, 1, -5):
            self.assertEqual(call(cloudsieve.median_cut_clusters, line, k), ((0, 1, 2, 3),))
        self.assertEqual(call(cloudsieve.median_cut_clusters, [], 3), ((), (), ()))
        same = vecs((1, 1, 1), (1, 1, 1), (1, 1, 1))
        self.assertEqual(call(cloudsieve.median_cut_clusters, same, 2), ((0, 1, 2), ()))

    def test_cube_cuts_z_first(self):
        corners = [V(x, y, z) for x in (0, 1) for y in (0, 1) for z in (0, 1)]
        got = call(cloudsieve.median_cut_clusters, corners, 2)
        self.assertEqual(got, (tuple(i for i, v in enumerate(corners) if v.z == 0),
                               tuple(i for i, v in enumerate(corners) if v.z == 1)))

    def test_every_index_once(self):
        for seed in range(6):
            rng = random.Random(seed)
            pts = [V(rng.random(), rng.random() * 3, rng.random() * 2) for _ in range(rng.randrange(0, 200))]
            pts += [pts[0]] * 5 if pts else []
            for k in (-1, 0, 1, 2, 7, 33, 300):
                got = call(cloudsieve.median_cut_clusters, pts, k)
                self.assertEqual(len(got), max(1, k))
                flat = [i for t in got for i in t]
                self.assertEqual(sorted(flat), list(range(len(pts))))
                for t in got:
                    self.assertEqual(list(t), sorted(t))

    def test_against_the_plain_scan(self):
        for seed in range(8):
            rng = random.Random(100 + seed)
            # Lattice values make equal scores, whose ties the scan settles.
            pts = [V(rng.randrange(4), rng.randrange(4) * 0.5, rng.randrange(3)) for _ in range(rng.randrange(1, 80))]
            for k in (2, 3, 6, 17, 40):
                self.assertEqual(call(cloudsieve.median_cut_clusters, pts, k), reference.median_cut(pts, k))

    def test_widest_cluster_is_cut_next(self):
        # Boxes after the first cut: x in [0, 1] (width 1) and [9, 10] plus a
        # far y spread on the upper side; the upper part is wider and is cut.
        pts = vecs((0, 0, 0), (1, 0, 0), (9, 0, 0), (10, 8, 0))
        got = call(cloudsieve.median_cut_clusters, pts, 3)
        self.assertEqual(got, ((0, 1), (2,), (3,)))

    def test_large_count_is_refused_or_done(self):
        _, exc, _ = capture(cloudsieve.median_cut_clusters, [V()], 2 ** 31 - 1)
        if exc is not None:
            self.assertIs(type(exc), MemoryError)


# ------------------------------------------------------------ point arrays

class PointArrays(unittest.TestCase):
    def test_points_array_defaults(self):
        got, _, out = capture(cloudsieve.points_array)
        step = 10.0 / 9
        running, values = -step, []
        for _ in range(10):
            running += step
            values.append(f32(running))
        self.assertEqual([xyz(v) for v in got], [(0.0, v, 0.0) for v in values])
        self.assertEqual(values[0], 0.0)
        self.assertEqual(out, b"numpts 10 dims 1 min 0.000000 max 10.000000 \n\n")

    def test_points_array_planes(self):
        got = call(cloudsieve.points_array, num_points=3, dimensions=2, plane=3, min_v=0, max_v=2)
        self.assertEqual([xyz(v) for v in got], [(i, k, 0.0) for i in range(3) for k in range(3)])
        got = call(cloudsieve.points_array, num_points=3, dimensions=2, plane=2, min_v=0, max_v=2)
        self.assertEqual([xyz(v) for v in got], [(k, 0.0, i) for i in range(3) for k in range(3)])
        got = call(cloudsieve.points_array, num_points=3, dimensions=2, plane=1, min_v=0, max_v=2)
        self.assertEqual([xyz(v) for v in got], [(0.0, i, k) for i in range(3) for k in range(3)])
        for plane in (1, 2, 3):
            got = call(cloudsieve.points_array, num_points=2, dimensions=3, plane=plane, min_v=1, max_v=2)
            self.assertEqual([xyz(v) for v in got], [(i, j, k) for i in (1, 2) for j in (1, 2) for k in (1, 2)])
        got = call(cloudsieve.points_array, num_points=3, dimensions=1, plane=2, min_v=0, max_v=2)
        self.assertEqual([xyz(v) for v in got], [(0.0, 0.0, i) for i in range(3)])

    def test_points_array_counts_zero_and_one(self):
        self.assertEqual(call(cloudsieve.points_array, num_points=0), ())
        got = call(cloudsieve.points_array, num_points=1, dimensions=3)
        self.assertEqual(len(got), 1)
        self.assertTrue(all(math.isnan(c) for c in xyz(got[0])))

    def test_points_array2_closed_forms(self):
        for plane in (1, 2, 3):
            for dims in (1, 2, 3):
                for lo_v, hi_v, nx, ny, nz in ((0.0, 16.0, 4, 3, 5), (10.0, 0.0, 2, 4, 3), (-3.5, 2.25, 3, 2, 2)):
                    with self.subTest(plane=plane, dims=dims, lo=lo_v):
                        arr = call(cloudsieve.points_array2, nx, ny, nz, dims, lo_v, hi_v, plane)
                        self.assertIs(type(arr), _array.VectorArray)
                        lo, t = f32(lo_v), f32(abs(f32(hi_v) - f32(lo_v)))
                        sx, sy, sz = f32(t / (nx - 1)), f32(t / (ny - 1)), f32(t / (nz - 1))
                        my = ny if dims >= 2 else 1
                        mz = nz if dims == 3 else 1
                        want = []
                        for i in range(nx):
                            for j in range(my):
                                for k in range(mz):
                                    a, b, c = i * sx, j * sy, k * sz
                                    want.append({1: (lo + a, lo + b, lo + c), 2: (lo + t - b, lo + a, lo + c),
                                                 3: (lo + c, lo + b, lo + t - a)}[plane])
                        self.assertEqual(len(arr), len(want))
                        for n, (p, q) in enumerate(zip((arr[i] for i in range(len(arr))), want)):
                            for c in range(3):
                                self.assertAlmostEqual(p[c], q[c], delta=1e-5 * (1 + abs(q[c])), msg=(n, p, q))

    def test_points_array2_examples(self):
        arr = call(cloudsieve.points_array2)
        self.assertEqual(len(arr), 1000)
        self.assertEqual(arr[0], (0.0, 0.0, 0.0))
        self.assertEqual(arr[1], (0.0, 0.0, f32(f32(16.0) / 9)))
        self.assertEqual(arr[999], (16.0, 16.0, 16.0))
        arr = call(cloudsieve.points_array2, 2, 2, 2, 1)
        self.assertEqual([arr[0], arr[1]], [(0.0, 0.0, 0.0), (16.0, 0.0, 0.0)])
        arr = call(cloudsieve.points_array2, 2, 2, 2, 3, 10.0, 0.0)
        self.assertEqual({arr[i] for i in range(8)},
                         {(x, y, z) for x in (10.0, 20.0) for y in (10.0, 20.0) for z in (10.0, 20.0)})
        _, _, out = capture(cloudsieve.points_array2)
        self.assertEqual(out, b"")


# ----------------------------------------------------- blur and convolution

class Blur(unittest.TestCase):
    def test_examples(self):
        self.assertEqual(call(cloudsieve.blur_kernel, [[1], [0]], [[0.5], [0.5]]),
                         (((1, 1), (1, 1)), ((0, 1), (1, 0))))
        self.assertEqual(call(cloudsieve.blur_kernel, [[1], [0]], [[0.5], [0.5]], 1),
                         (((0.398942280401, 1.0), (0.398942280401, 1.0)), ((0, 1), (1, 0))))
        self.assertEqual(call(cloudsieve.blur_kernel, [[]], [[]], 0), (((1,),), ((0,),)))
        self.assertEqual(call(cloudsieve.blur_kernel, [[], []], [[], []], 1),
                         (((0.398942280401,), (0.398942280401,)), ((0,), (1,))))
        w, ids = call(cloudsieve.blur_kernel, [[3, 1]], [[1.0, 2.0]], 1)
        self.assertEqual(ids, ((0, 3, 1),))
        self.assertEqual(w[0][:2], (0.398942280401, 1.0))
        self.assertAlmostEqual(w[0][2], math.exp(-1.5), places=14)
        w, _ = call(cloudsieve.blur_kernel, [[1, 2]], [[40.0, 45.0]], 1)
        self.assertTrue(all(math.isnan(x) for x in w[0][1:]))

    def test_gaussian_against_density(self):
        rng = random.Random(4)
        dis = [[rng.uniform(0, 3) for _ in range(rng.randrange(1, 6))] for _ in range(20)]
        ids = [list(range(len(r))) for r in dis]
        w, _ = call(cloudsieve.blur_kernel, ids, dis, 1)
        for row, weights in zip(dis, w):
            g = [math.exp(-0.5 * x * x) / math.sqrt(2 * math.pi) for x in row]
            for x, y in zip(weights[1:], g):
                self.assertAlmostEqual(x, y / max(g), places=12)

    def test_convolution_examples(self):
        total = f32(f32(0.00001) + 1.0)
        got = call(cloudsieve.convolution, (V(2, 4, 6),), [[1.0]], [[0]])
        self.assertEqual(xyz(got[0]), tuple(f32(c / total) for c in (2.0, 4.0, 6.0)))
        # Weights that cancel divide by the starting total plus rounding.
        zero_total = f32(f32(f32(0.00001) + 1.0) - 1.0)
        got = call(cloudsieve.convolution, (V(2, 4, 6), V(1, 1, 1)), [[1.0, -1.0], []], [[0, 1], []])
        self.assertEqual(xyz(got[0]), tuple(f32(c / zero_total) for c in (1.0, 3.0, 5.0)))
        self.assertEqual(xyz(got[1]), (0.0, 0.0, 0.0))
        got = call(cloudsieve.convolution, [1.5, 2.5, 4.0], ((0.5, 0.5), (1.0,), ()), ((0, 1), (-1,), ()), 1)
        self.assertEqual(got, [f32(f32(f32(0.75) + 1.25) / f32(f32(f32(0.00001) + 0.5) + 0.5)),
                               f32(4.0 / total), 0.0])

    def test_chain_keeps_the_length(self):
        pts = [V(*p) for p in random_cloud(40, 9, scale=2.0)]
        ids, dis = call(cloudsieve.get_neighbours, pts, 0.5)
        for blur_type in (0, 1):
            w, r = call(cloudsieve.blur_kernel, ids, dis, blur_type)
            out = call(cloudsieve.convolution, pts, w, r)
            self.assertEqual(len(out), len(pts))
            for v, wr, rr in zip(out, w, r):
                wsum = sum(wr)
                for c in range(3):
                    want = sum(x * getattr(pts[i], "xyz"[c]) for x, i in zip(wr, rr)) / wsum
                    self.assertAlmostEqual(getattr(v, "xyz"[c]), want, delta=1e-4)


# ------------------------------------------------ quantisation and centroids

class Quantize(unittest.TestCase):
    DATA = vecs((0, 1, 2), (2, 3, 4), (5, 6, 7), (3, 3, 3), (3, 3, 3))

    def test_examples(self):
        a = f32v(f32(7.0) / 3, f32(10.0) / 3, f32(13.0) / 3)
        b = (3.0, 3.0, 3.0)
        V_, A, N = call(cloudsieve.quantize, self.DATA, ((0, 1, 2), (3, 4)), 0)
        self.assertEqual([xyz(v) for v in V_], [a, a, a, b, b])
        self.assertEqual([xyz(v) for v in A], [a, b])
        self.assertEqual(N, (0, 0, 0, 1, 1))
        V_, A, N = call(cloudsieve.quantize, self.DATA, ((0, 1, 2), (3, 4)))
        na = tuple(f32((a[c] - lo) / 5.0) for c, lo in enumerate((0.0, 1.0, 2.0)))
        nb = tuple(f32((3.0 - lo) / 5.0) for lo in (0.0, 1.0, 2.0))
        self.assertEqual([xyz(v) for v in A], [na, nb])
        for got, want in zip(xyz(A[0]), (7 / 15,) * 3):
            self.assertAlmostEqual(got, want, places=6)
        self.assertEqual([xyz(v) for v in V_], [na, na, na, nb, nb])
        self.assertEqual(len({id(v) for v in V_} | {id(v) for v in A}), 7)

    def test_flat_coordinate_and_unnamed_slots(self):
        data = vecs((0, 5, 1), (2, 5, 3), (9, 9, 9))
        V_, A, N = call(cloudsieve.quantize, data, [[0, 1]])
        self.assertTrue(math.isnan(A[0].y))
        self.assertEqual((A[0].x, A[0].z), (0.5, 0.5))
        self.assertIsNone(V_[2])
        self.assertIsNone(N[2])
        V_, A, N = call(cloudsieve.quantize, data, [[], [2, 0], [0]], 0)
        self.assertTrue(all(math.isnan(c) for c in xyz(A[0])))
        self.assertEqual(N, (2, None, 1))
        self.assertEqual(xyz(V_[0]), (0.0, 5.0, 1.0))

    def test_bounds_start_at_the_first_member_read(self):
        data = [(1, 1, 1), V(0, 0, 0), V(2, 4, 8), V(1, 1, 1)]
        V_, A, N = call(cloudsieve.quantize, data, [[1], [2, 3]])
        self.assertEqual([xyz(a) for a in A], [(0.0, 0.0, 0.0), (0.75, f32(2.5 / 4), f32(4.5 / 8))])
        self.assertEqual(N, (None, 0, 1, 1))
        self.assertIsNone(V_[0])

    def test_clusters_as_any_sequence(self):
        got = call(cloudsieve.quantize, Seq(self.DATA), Seq([Seq([0, 1])]), 0)
        self.assertEqual(xyz(got[1][0]), (1.0, 2.0, 3.0))


class Centroids(unittest.TestCase):
    P = vecs((0, 0, 0), (2, 0, 0), (5, 5, 5), (9, 9, 9))

    def test_examples(self):
        G, U = call(cloudsieve.centroids, self.P, [[0, 1], [2]])
        self.assertEqual([xyz(g) for g in G], [(1.0, 0.0, 0.0), (5.0, 5.0, 5.0)])
        self.assertEqual(len(U), 1)
        self.assertIs(U[0], self.P[3])
        G, U = call(cloudsieve.centroids, self.P, [[0, 1], [2]], 1)
        self.assertEqual([xyz(g) for g in G], [(0.0, 0.0, 0.0), (5.0, 5.0, 5.0)])
        G, U = call(cloudsieve.centroids, self.P, [[]])
        self.assertTrue(all(math.isnan(c) for c in xyz(G[0])))
        self.assertEqual(len(U), 4)
        G, _ = call(cloudsieve.centroids, self.P, [[]], 1)
        self.assertEqual(xyz(G[0]), (0.0, 0.0, 0.0))
        G, U = call(cloudsieve.centroids, self.P, [])
        self.assertEqual(G, ())
        self.assertEqual(list(U), self.P)
        self.assertTrue(all(u is p for u, p in zip(U, self.P)))
        G, U = call(cloudsieve.centroids, self.P, [[1], [1, 3]])
        self.assertEqual([u for u in U], [self.P[0], self.P[2]])


# ------------------------------------------------------- reference counts

class References(unittest.TestCase):
    def test_no_leaks_over_many_calls(self):
        pts = vecs((0, 0, 0), (0.5, 0, 0), (0.25, 0.5, 0), (3, 3, 3))
        ids, dis = [[1, 2], [0], [0], []], [[0.5, 0.6], [0.5], [0.6], []]
        calls = [
            lambda: cloudsieve.get_neighbours(pts, 1.0),
            lambda: cloudsieve.get_neighbours(pts, 1.0, 0),
            lambda: cloudsieve.create_clusters(pts, 1.0, 1, 0),
            lambda: cloudsieve.median_cut_clusters(pts, 3),
            lambda: cloudsieve.blur_kernel(ids, dis, 1),
            lambda: cloudsieve.blur_kernel(ids, dis, 0),
            lambda: cloudsieve.convolution(pts, [[1.0, 0.5]] * 4, [[0, 1]] * 4),
            lambda: cloudsieve.convolution([1.0, 2.0], [[1.0]] * 2, [[1]] * 2, 1),
            lambda: cloudsieve.quantize(pts, [[0, 1], [2]]),
            lambda: cloudsieve.centroids(pts, [[0, 1], [2]]),
            lambda: cloudsieve.points_array(4, 2),
            lambda: cloudsieve.points_array2(3, 3, 3),
            lambda: cloudsieve.quantize(pts, [[0, 9]]),
            lambda: cloudsieve.convolution(pts, [[1.0]], [[0]]),
            lambda: cloudsieve.get_neighbours([V(), 1.0], 1.0),
            lambda: cloudsieve.blur_kernel([BrokenRow()], [[0.5]]),
        ]
        watched = pts + ids + dis + [V]
        devnull = os.open(os.devnull, os.O_WRONLY)
        saved = os.dup(1)
        LIBC.fflush(None)
        os.dup2(devnull, 1)
        try:
            for fn in calls:
                for _ in range(50):  # warm caches and free lists
                    try:
                        fn()
                    except (IndexError, TypeError):
                        pass
                gc.collect()
                refs = [sys.getrefcount(o) for o in watched]
                blocks = sys.getallocatedblocks()
                for _ in range(10000):
                    try:
                        r = fn()
                    except (IndexError, TypeError):
                        r = None
                    if r is not None:
                        self.assertEqual(sys.getrefcount(r), 2)
                    del r
                gc.collect()
                self.assertEqual([sys.getrefcount(o) for o in watched], refs)
                self.assertLess(sys.getallocatedblocks() - blocks, 100)
        finally:
            LIBC.fflush(None)
            os.dup2(saved, 1)
            os.close(saved)
            os.close(devnull)


if __name__ == "__main__":
    unittest.main()
