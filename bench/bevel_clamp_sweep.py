#!/usr/bin/python3
"""The bevel against Blender 3.4's bmesh.ops.bevel over drawn families of inputs.

    /usr/bin/python3 bench/bevel_clamp_sweep.py LIB --seed S --draws N [--family F ...]
        [--only K] [--pool] [--jobs J] [--batch B] [--keep DIR] [--json OUT]
        [--against EARLIER.json] [--speed] [--no-sweep]

(the system Python, for numpy and scipy; Blender 3.4 runs on the same Python.)

Heavy and never in CI. Every draw of every family is made from (seed, family,
draw number) alone, so `--family F --only K` replays one draw. A draw is a mesh
(made with the library's own generators and operations, or read from the
shared test data), a selection of edges with two faces each (the library's
sharp edges after normals by angle, all edges, or a drawn subset), and
options: width 0.01 to 3 times (log-uniform) the short edges at the selection
(the 2nd percentile of the selected edges and the side edges at their ends,
so that one float-sized sliver does not set it; at least 1e-4 of the box
diagonal), 1 to 6 segments, profile 0 to 1, clamp 0, 1 or 2, miter 0 to 3.
Both sides get the same mesh (positions as float32; ours built from the arrays,
without normals), the same edges (as point pairs), width, segments, profile
and clamp (Blender: offset_type 'WIDTH', the band's width across the edge, as
ours; clamp_overlap = clamp != 0; sharp outer and inner miters, as our exports
ask for; our miter option picks the corner fill, and Blender's vertex mesh
stays its default grid patch).

Per draw, for both results and from the output mesh alone (points welded by
exact position): folds (edges whose two faces part by more than 120 degrees),
open edges, edges of three or more faces, faces of no area (below 1e-12 times
the squared width), holes (boundary loops), points at the place of another, faces that list one point twice,
selected edges left in place (both end points still joined by an edge whose
two faces turn at least half as far as the input's did there: a band whose
middle row runs along the edge itself, where a cross-section passes through
its vertex, joins the two points with faces that barely turn; not
compared for a square profile (0.95 and up, where ours snaps to it) with an even
segment count, which passes through
the edge itself, nor for a width under two float steps of the largest
coordinate, where float rounding alone decides whether a band stands apart
from its edge) and
the farthest point outside the input's box. What the input brings counts against
neither side: folds, open edges and edges of 3+ faces count only where the input
has none at the same two positions (the terrain's thin parts fold before any
bevel, and a bevel that leaves them is no worse there than one that cuts them
away; an edge it should have bevelled counts as left), faces of no area, holes
and coincident points only beyond the input's number. Ours is worse in a draw when it
has more of a kind than Blender's result (for open inputs the boundary loops
stand for the open edges, as bands ending on a rim split it on both sides), an
edge left in place that Blender bevels, or a point farther out than Blender's
farthest (by more than 1 % of the width). An edge that Blender cuts only into a
band of no width (a face of no area or a point at the place of another, neither
the input's, within the width of the edge) is not one it bevels: where the clamp
leaves no width a bevel keeps the edge as it was. The table counts apart the
draws where ours leaves only such edges.

Time: the bevel call alone on our side (each job pinned to one processor, so
the engine's pool has no workers; --pool leaves ours unpinned, best with
--jobs 1), and
bmesh.ops.bevel alone in one Blender process per batch (-t 1, the job's
processor). The ratio is Blender's time over ours (above 1: ours is faster).

Each batch of draws runs in a process of its own: a draw on which ours ends the
process (a crash) or hangs counts as worse ("crash"), and the batch's other draws
run again without it.

Prints per family the draws, the draws where ours is worse (by kind) and the
median time ratio; writes every worse draw (family, draw, parameters, counts)
to --json (default bevel_clamp_sweep_S.json in the working directory);
--keep DIR keeps the input and both results of worse draws. --speed also
runs the two speed rows (the quick start's bevel step, draw 52 of the
outside-fault script bevel_folds_drawn.py at seed 4242), median of 7 runs.
"""
import argparse
import ctypes as C
import json
import math
import os
import queue
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import zlib
from concurrent.futures import ThreadPoolExecutor

import numpy as np
from scipy.sparse import coo_matrix
from scipy.sparse.csgraph import connected_components
from scipy.spatial import cKDTree

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
DATA = os.path.normpath(os.path.join(ROOT, "..", "shared", "testdata", "outside-faults"))
if not os.path.isdir(DATA):
    DATA = "/work/shared/testdata/outside-faults"
BLENDER = shutil.which("blender") or "/usr/bin/blender"
FOLD_COS = math.cos(math.radians(120.0))
PARALLEL_TOPOLOGY_CORNERS = 65536  # meshes with this many corners number edges by hash bucket first

P, i32, u32, u64, f32 = C.c_void_p, C.c_int32, C.c_uint32, C.c_uint64, C.c_float


class BO(C.Structure):
    _fields_ = [("width", f32), ("segments", u32), ("profile", f32), ("boundary", i32), ("clamp", i32),
                ("miter", i32)]


class Lib:
    """The library's exports the sweep uses."""

    def __init__(self, path):
        self.L = C.CDLL(path)
        f = self.fn
        self.load = f("Vevuvez_Geometry_load", P, C.c_char_p)
        self.release = f("Duvezaz_uravovu_didoradu", None, P)
        self.torus = f("Vevuvez_Geometry_create_torus", P, f32, f32, i32, i32)
        self.cube = f("Vevuvez_Geometry_create_cube", P, f32, f32, f32, i32, i32, i32)
        self.cylinder = f("Vevuvez_Geometry_create_cylinder", P, f32, f32, i32, i32, i32, i32, f32)
        self.sphere = f("Vevuvez_Geometry_create_sphere", P, f32, i32, i32)
        self.sphere_quad = f("Vevuvez_Geometry_create_sphere_quad", P, f32, i32)
        self.plane = f("Vevuvez_Geometry_create_plane", P, f32, f32, i32, i32)
        self.xform = f("Vevuvez_Geometry_xform", i32, P, f32, f32, f32, f32, f32, f32, f32, f32, f32)
        self.translate = f("Vevuvez_Geometry_translate", i32, P, f32, f32, f32)
        self.noise = f("Vevuvez_Geometry_noise", i32, P, i32, i32, f32, f32, i32, f32)
        self.boolean = f("Ridazed_Ozovivuv_odozude", P, P, P, i32, P)
        self.simplify = f("Vevuvez_Geometry_simplify", P, P, f32, f32)
        self.remesh = f("Vevuvez_Geometry_remesh_isotropic", P, P, f32, i32, i32, f32, i32, f32, i32)
        self.set_normals = f("Vevuvez_Geometry_set_normals", i32, P, i32, f32, i32)
        self.sharp = f("Vevuvez_Geometry_filter_sharp_edges", P, P, i32)
        self.bevel = f("Vevuvez_Geometry_bevel_edges", i32, P, P, C.POINTER(BO))
        self.int_len = f("Vevuvez_IntArray_len", u64, P)
        self.int_to = f("Vevuvez_IntArray_to_zw", i32, P, P, u64)
        self.int_from = f("Vevuvez_IntArray_from_buffer", P, P, u64)
        self.release_ints = f("Vevuvez_release_int_array", None, P)
        self.vec_from = f("Vevuvez_VectorArray_from_xyz", P, P, u64)
        self.release_vecs = f("Vevuvez_release_vector_array", None, P)
        self.from_arrays = f("Vevuvez_Geometry_from_arrays", P, P, P, P, P, P, P, P)
        self.points = f("Vevuvez_Geometry_point_count", u64, P)
        self.faces = f("Vevuvez_Geometry_face_count", u64, P)
        self.corners = f("Vevuvez_Geometry_corner_count", u64, P)
        self.w_pos = f("Vevuvez_Geometry_write_positions_xyz", i32, P, P, u64)
        self.w_off = f("Vevuvez_Geometry_write_face_offsets", i32, P, P, u64)
        self.w_idx = f("Vevuvez_Geometry_write_corner_indices", i32, P, P, u64)

    def fn(self, name, restype, *argtypes):
        f = getattr(self.L, name)
        f.restype, f.argtypes = restype, list(argtypes)
        return f

    def arrays(self, g):
        n, nf, nc = self.points(g), self.faces(g), self.corners(g)
        pos = np.empty(3 * n, dtype=np.float32)
        off = np.empty(nf + 1, dtype=np.int32)
        idx = np.empty(nc, dtype=np.int32)
        self.w_pos(g, pos.ctypes.data, n)
        self.w_off(g, off.ctypes.data, nf + 1)
        self.w_idx(g, idx.ctypes.data, nc)
        return pos.reshape(-1, 3), off, idx

    def ints(self, a):
        n = self.int_len(a)
        buf = np.empty(n, dtype=np.int32)
        if n:
            self.int_to(a, buf.ctypes.data, n)
        return buf

    def geometry(self, pos, off, idx):
        pos = np.ascontiguousarray(pos, dtype=np.float32)
        off = np.ascontiguousarray(off, dtype=np.int32)
        idx = np.ascontiguousarray(idx, dtype=np.int32)
        v = self.vec_from(pos.ctypes.data, len(pos))
        o = self.int_from(off.ctypes.data, len(off))
        c = self.int_from(idx.ctypes.data, len(idx))
        g = self.from_arrays(v, o, c, None, None, None, None)
        self.release_vecs(v)
        self.release_ints(o)
        self.release_ints(c)
        return g

    def take(self, g):
        """The mesh's arrays; the handle is released."""
        a = self.arrays(g)
        self.release(g)
        return a


# ---------------------------------------------------------------- mesh tables

def next_corner(off):
    nc = int(off[-1])
    nxt = np.arange(1, nc + 1, dtype=np.int64)
    if len(off) > 1:
        nxt[off[1:] - 1] = off[:-1]
    return nxt


def fmix64(k):
    k = k.astype(np.uint64)
    with np.errstate(over="ignore"):
        k ^= k >> np.uint64(33)
        k *= np.uint64(0xff51afd7ed558ccd)
        k ^= k >> np.uint64(33)
        k *= np.uint64(0xc4ceb9fe1a85ec53)
        k ^= k >> np.uint64(33)
    return k


def edge_keys(off, idx):
    """The edges' keys (lower point << 32 | higher point) in the edge topology's numbering: first
    appearance in corner order; on meshes of 65,536 corners or more by hash bucket first."""
    a = idx.astype(np.uint64)
    b = idx[next_corner(off)].astype(np.uint64)
    key = (np.minimum(a, b) << np.uint64(32)) | np.maximum(a, b)
    uk, first = np.unique(key, return_index=True)
    keys = uk[np.argsort(first, kind="stable")]
    if len(idx) >= PARALLEL_TOPOLOGY_CORNERS:
        keys = keys[np.argsort(fmix64(keys) >> np.uint64(54), kind="stable")]
    return keys


def pair_keys(pairs):
    pairs = np.asarray(pairs, dtype=np.uint64).reshape(-1, 2)
    return (np.minimum(pairs[:, 0], pairs[:, 1]) << np.uint64(32)) | np.maximum(pairs[:, 0], pairs[:, 1])


def keys_to_pairs(keys):
    return np.stack([(keys >> np.uint64(32)).astype(np.int64), (keys & np.uint64(0xffffffff)).astype(np.int64)], 1)


def face_normals(pos, off, idx, centre):
    """Newell vectors (area vectors, twice the area) per face, in float64 about centre."""
    p = pos.astype(np.float64) - centre
    a = p[idx]
    b = p[idx[next_corner(off)]]
    cross = np.stack([(a[:, 1] - b[:, 1]) * (a[:, 2] + b[:, 2]),
                      (a[:, 2] - b[:, 2]) * (a[:, 0] + b[:, 0]),
                      (a[:, 0] - b[:, 0]) * (a[:, 1] + b[:, 1])], 1)
    nf = len(off) - 1
    face = np.repeat(np.arange(nf), np.diff(off))
    return np.stack([np.bincount(face, cross[:, k], nf) for k in range(3)], 1)


def edge_faces(pos, off, idx):
    """Welded edge table: (welded point of each point, distinct positions, per corner edge key of
    welded ends (-1 where both ends weld), sorted keys with their face counts and faces)."""
    uniq, rep = np.unique(pos, axis=0, return_inverse=True)
    rep = rep.ravel()
    a = rep[idx].astype(np.int64)
    b = rep[idx[next_corner(off)]].astype(np.int64)
    face = np.repeat(np.arange(len(off) - 1), np.diff(off))
    keep = a != b
    key = np.minimum(a, b) * len(uniq) + np.maximum(a, b)
    key, face = key[keep], face[keep]
    order = np.argsort(key, kind="stable")
    key, face = key[order], face[order]
    uk, start, count = np.unique(key, return_index=True, return_counts=True)
    return rep, uniq, uk, start, count, face


def edge_set(uniq, keys):
    """Edges (welded keys) as their two end positions, a key that any mesh gives alike (np.unique
    orders positions the same way in every mesh)."""
    nu = len(uniq)
    u = np.ascontiguousarray(uniq, dtype=np.float32)
    return {u[k // nu].tobytes() + u[k % nu].tobytes() for k in keys.tolist()}


def measure(pos, off, idx, width, sel_pos, box, open_input, base=None):
    """The counts of one mesh (see the module's text). With base, the input's measures: folds, open
    edges and edges of 3+ faces count only where the input has no such edge at the same two
    positions, and faces of no area, holes and coincident points only beyond the input's number, so
    that what the input brings (the terrain's own folds) counts against neither side."""
    lo, hi = box
    centre = (lo + hi) / 2
    # Points no face uses are no part of the result.
    used, idx = np.unique(idx, return_inverse=True)
    pos, idx = pos[used], idx.ravel().astype(np.int64)
    rep, uniq, uk, start, count, face = edge_faces(pos, off, idx)
    nrm = face_normals(pos, off, idx, centre)
    nv = np.linalg.norm(nrm, axis=1)
    area = nv / 2
    unit = nrm / np.where(nv > 0, nv, 1.0)[:, None]
    two = start[count == 2]
    dots = np.einsum("ij,ij->i", unit[face[two]], unit[face[two + 1]])
    folded = two[dots < FOLD_COS]
    open_mask = count == 1
    nu = len(uniq)
    ok = uk[open_mask]
    if len(ok):
        ea, eb = ok // nu, ok % nu
        g = coo_matrix((np.ones(len(ok)), (ea, eb)), shape=(nu, nu))
        ncomp, lab = connected_components(g, directed=False)
        loops = len(np.unique(lab[np.concatenate([ea, eb])]))
    else:
        loops = 0
    # Selected edges left in place: both end positions still one edge.
    left = []
    if len(sel_pos):
        # Each end to the nearest distinct position, within a thousandth of the width (a square
        # profile with an even segment count puts a profile point on the edge's own ends; Blender's
        # lands a few float steps away).
        tree = cKDTree(uniq.astype(np.float64) - centre)
        dist, near = tree.query(sel_pos.reshape(-1, 3).astype(np.float64) - centre)
        ids = np.where(dist <= 1e-3 * width, near, -1).reshape(-1, 2)
        both = (ids[:, 0] >= 0) & (ids[:, 1] >= 0) & (ids[:, 0] != ids[:, 1])
        k = np.minimum(ids[:, 0], ids[:, 1]) * nu + np.maximum(ids[:, 0], ids[:, 1])
        there = both & np.isin(k, uk)
        # How far the faces on each selected edge turn from each other (NaN unless two faces).
        at = np.searchsorted(uk, np.where(there, k, 0))
        pair = there & (count[np.minimum(at, len(uk) - 1)] == 2)
        turn = np.full(len(there), np.nan)
        s0 = start[at[pair]]
        turn[pair] = np.einsum("ij,ij->i", unit[face[s0]], unit[face[s0 + 1]])
        left_turn = turn
        if base is not None and len(base.get("_turn", ())) == len(there):
            # A band whose middle row runs along the edge itself (a cross-section that passes
            # through the vertex, where the faces beside a band's end are in line) still joins the
            # two end points, but its faces there turn far less than the input's did: it was cut.
            cut = pair & (np.arccos(np.clip(turn, -1, 1)) < 0.5 * np.arccos(np.clip(base["_turn"], -1, 1)))
            there &= ~cut
        left = np.nonzero(there)[0].tolist()
    else:
        left_turn = np.zeros(0)
    p = pos.astype(np.float64)
    out = np.maximum(np.maximum(lo - p, p - hi), 0.0)
    dist = np.linalg.norm(out, axis=1)
    far = float(np.max(dist)) if len(p) else 0.0
    far_at = p[int(np.argmax(dist))].round(5).tolist() if far > 0 else []
    sets = {"folds": edge_set(uniq, uk[np.searchsorted(start, folded)]), "open": edge_set(uniq, ok),
            "nonmanifold": edge_set(uniq, uk[count > 2])}
    # Faces that list one (welded) point at two corners: no valid face does.
    nf = len(off) - 1
    fc = np.repeat(np.arange(nf), np.diff(off))
    distinct = np.bincount(fc[np.unique(fc * (nu + 1) + rep[idx], return_index=True)[1]], minlength=nf)
    counts = {"zero_area": int(np.sum(area < 1e-12 * width * width)), "holes": loops,
              "coincident": int(len(pos) - nu), "repeated": int(np.sum(distinct < np.diff(off)))}
    fresh = sorted(sets["folds"] - base["_sets"]["folds"]) if base is not None else sorted(sets["folds"])
    # Where the first few (new) folds are, for a replay to look at.
    fold_at = [np.frombuffer(b, dtype=np.float32).reshape(2, 3).astype(np.float64).mean(0).round(5).tolist()
               for b in fresh[:5]]
    if base is not None:
        new = {n: len(sets[n] - base["_sets"][n]) for n in sets}
        counts = {n: max(0, v - base[n]) for n, v in counts.items()}
    else:
        new = {n: len(v) for n, v in sets.items()}
    # Where the result has no width: the corners of its faces of no area and its points at the
    # place of another (those of the input left out), for telling a band from an edge cut into
    # faces that lie on it.
    flat = np.nonzero(area < 1e-12 * width * width)[0]
    corners = idx[np.concatenate([np.arange(off[f], off[f + 1]) for f in flat])] if len(flat) else np.zeros(0, np.int64)
    multi = np.nonzero(np.bincount(rep, minlength=nu) > 1)[0]
    flat_at, multi_at = p[corners], uniq[multi].astype(np.float64)
    if base is not None:
        flat_at = flat_at[~base["_flat"].isin(flat_at)]
        multi_at = multi_at[~base["_multi"].isin(multi_at)]
    no_width = np.concatenate([flat_at, multi_at])
    return {
        "folds": new["folds"],
        "fold_at": fold_at,
        "open": new["open"],
        "nonmanifold": new["nonmanifold"],
        **counts,
        "_sets": sets,
        "_no_width": no_width,
        "_flat": Positions(p[corners]),
        "_multi": Positions(multi_at),
        "left": left,
        "far": far,
        "far_at": far_at,
        "_turn": left_turn,
        "faces": int(len(off) - 1),
        "open_input": open_input,
    }


# The library takes profiles from this value up as the square profile (its exponent snaps there).
SQUARE_PROFILE = 0.95

KINDS = ("crash", "fold", "open", "3+faces", "no-area", "hole", "coincident", "repeated", "left", "far")


class Positions:
    """Exact lookup of float positions."""

    def __init__(self, p):
        self.keys = set(map(bytes, np.ascontiguousarray(p, dtype=np.float64)))

    def isin(self, q):
        return np.array([bytes(r) in self.keys for r in np.ascontiguousarray(q, dtype=np.float64)], dtype=bool)


def flat_bands(flat_at, sel_pos, edges, width):
    """Of the selected edges (indices), those with a face of no area or a point at the place of
    another within the width of the edge: where a bevel leaves no width its band is such faces
    and points, and the edge was never cut into a band (a bevel keeps such an edge as it was)."""
    if not len(flat_at) or not len(edges):
        return set()
    edges = np.asarray(edges)
    a = sel_pos[edges, 0].astype(np.float64)
    b = sel_pos[edges, 1].astype(np.float64)
    length = np.linalg.norm(b - a, axis=1)
    n = np.clip(np.ceil(length / width), 1, 64).astype(np.int64)
    # Points along each edge no farther apart than the width (at most 65), each looking as far
    # as the width plus half their spacing.
    owner = np.repeat(np.arange(len(edges)), n + 1)
    t = (np.arange(len(owner)) - np.repeat(np.cumsum(n + 1) - (n + 1), n + 1)) / np.repeat(n, n + 1)
    at = a[owner] + t[:, None] * (b - a)[owner]
    r = width + (length / (2 * n))[owner]
    hits = cKDTree(flat_at).query_ball_point(at, r, return_length=True)
    return set(edges[np.unique(owner[hits > 0])].tolist())


def worse(ours, theirs, width, no_left=False, excused=()):
    """The kinds in which ours is worse than Blender's result. A square profile with an even
    segment count passes through the edge itself, and under two float steps of the coordinates
    rounding alone decides whether a band stands apart from its edge, so there an edge still joining
    its two end points says nothing
    and is not compared (no_left). An edge that Blender cuts only into a band of no width (excused) is
    not one it bevels."""
    w = []
    if ours["folds"] > theirs["folds"]:
        w.append("fold")
    if not ours["open_input"] and ours["open"] > theirs["open"]:
        w.append("open")
    if ours["nonmanifold"] > theirs["nonmanifold"]:
        w.append("3+faces")
    if ours["zero_area"] > theirs["zero_area"]:
        w.append("no-area")
    if ours["holes"] > theirs["holes"]:
        w.append("hole")
    if ours["coincident"] > theirs["coincident"]:
        w.append("coincident")
    if ours["repeated"] > theirs["repeated"]:
        w.append("repeated")
    if set(ours["left"]) - set(theirs["left"]) - set(excused) and not no_left:
        w.append("left")
    if ours["far"] > theirs["far"] + 0.01 * width:
        w.append("far")
    return w


# ---------------------------------------------------------------- draws

def draw_rng(seed, family, k):
    return random.Random(zlib.crc32(("%d:%s:%d" % (seed, family, k)).encode()))


def log_uniform(rng, a, b):
    return math.exp(rng.uniform(math.log(a), math.log(b)))


def dedupe_faces(off, idx):
    """Drops faces that repeat another's point set and faces with a repeated point; Blender's mesh
    would not hold them, so neither side gets them."""
    sizes = np.diff(off)
    faces = [idx[off[f]:off[f + 1]] for f in range(len(sizes))]
    seen, keep = set(), []
    for f, c in enumerate(faces):
        key = tuple(sorted(c.tolist()))
        if len(set(key)) != len(key) or key in seen or len(key) < 3:
            continue
        seen.add(key)
        keep.append(f)
    if len(keep) == len(faces):
        return off, idx
    new_idx = np.concatenate([faces[f] for f in keep]).astype(np.int32)
    new_off = np.zeros(len(keep) + 1, dtype=np.int32)
    new_off[1:] = np.cumsum(sizes[keep])
    return new_off, new_idx


def manifold_pairs(off, idx, keys):
    """Of the edge keys, those with exactly two faces."""
    a = idx.astype(np.uint64)
    b = idx[next_corner(off)].astype(np.uint64)
    all_keys = (np.minimum(a, b) << np.uint64(32)) | np.maximum(a, b)
    uk, cnt = np.unique(all_keys, return_counts=True)
    two = uk[cnt == 2]
    return keys[np.isin(keys, two)]


def select(lib, rng, g, pos, off, idx, mode, angle=30.0):
    """The selected edges' keys: the library's sharp edges at angle, all edges, or a drawn subset of
    either; always only edges of two faces."""
    if mode in ("sharp", "sharp_subset"):
        lib.set_normals(g, 2, angle, 0)
        s = lib.sharp(g, 1)
        nums = lib.ints(s)
        lib.release_ints(s)
        keys = edge_keys(off, idx)[nums] if len(nums) else np.zeros(0, dtype=np.uint64)
    else:
        keys = edge_keys(off, idx)
    keys = manifold_pairs(off, idx, keys)
    if mode.endswith("subset") and len(keys):
        share = rng.uniform(0.05, 0.6)
        r = np.random.default_rng(rng.randrange(1 << 30))
        keys = keys[r.random(len(keys)) < share]
    return keys


def finish(lib, rng, g, mode, angle=30.0, far=None):
    """The mesh's arrays (its handle released) and the selected edges' keys; far, a vector, moves
    the points out after the selection."""
    pos, off, idx = lib.arrays(g)
    off, idx = dedupe_faces(off, idx)
    if len(off) - 1 != lib.faces(g):
        lib.release(g)
        g = lib.geometry(pos, off, idx)
    keys = select(lib, rng, g, pos, off, idx, mode, angle)
    if len(keys) == 0 and mode.startswith("sharp"):  # nothing that sharp: a drawn subset instead
        keys = select(lib, rng, g, pos, off, idx, "all_subset", angle)
    lib.release(g)
    if far is not None:
        pos = (pos.astype(np.float64) + far).astype(np.float32)
    return pos, off, idx, keys


def options(rng, pos, off, idx, pairs, segments=None, profile=None, clamp=None, factor=None):
    # The scale of the width: the short edges at the selection (its own and the side edges whose
    # length the clamp measures), as the 2nd percentile so that a stray sliver does not set it,
    # and at least 1e-4 of the box diagonal, above the float steps of the coordinates.
    ends = np.zeros(len(pos), dtype=bool)
    ends[pairs.ravel()] = True
    a, b = idx, idx[next_corner(off)]
    at = ends[a] | ends[b]
    lengths = np.linalg.norm(pos[a[at]].astype(np.float64) - pos[b[at]], axis=1)
    diag = float(np.linalg.norm(pos.max(0).astype(np.float64) - pos.min(0)))
    shortest = max(float(np.percentile(lengths, 2)) if len(lengths) else 1.0, 1e-4 * diag)
    f = factor if factor is not None else log_uniform(rng, 0.01, 3.0)
    if profile is None:
        profile = rng.choice([0.0, 0.5, 1.0]) if rng.random() < 0.35 else rng.uniform(0.0, 1.0)
    return {
        "width": float(np.float32(f * shortest)),
        "width_factor": f,
        "segments": segments if segments is not None else rng.randint(1, 6),
        "profile": float(profile),
        "clamp": clamp if clamp is not None else rng.choice([0, 1, 2]),
        "miter": rng.randint(0, 3),
    }


def rotate_xyz(lib, g, rng):
    lib.xform(g, 0, 0, 0, rng.uniform(-math.pi, math.pi), rng.uniform(-math.pi, math.pi),
              rng.uniform(-math.pi, math.pi), 1, 1, 1)


def fam_torus(lib, rng):
    R = rng.uniform(2.0, 5.0)
    r = R * rng.uniform(0.08, 0.45)
    g = lib.torus(R, r, rng.randint(8, 40), rng.randint(6, 28))
    lib.xform(g, 0, 0, 0, 0, 0, 0, 1, rng.uniform(0.5, 1.0) if rng.random() < 0.5 else 1, rng.uniform(0.2, 1.0))
    if rng.random() < 0.7:
        rotate_xyz(lib, g, rng)
    mode = rng.choice(["sharp", "sharp", "all", "all_subset"])
    return finish(lib, rng, g, mode, rng.uniform(10.0, 45.0))


def fam_torus_22x20(lib, rng):
    """The torus of the squashed-torus fault (22 x 20, radii 4 and 0.8), squashed 0.2 to 1 in depth,
    its sharp edges at 30 degrees (or, where none are that sharp, a drawn subset)."""
    g = lib.torus(4.0, 0.8, 22, 20)
    lib.xform(g, 0, 0, 0, 0, 0, 0, 1, 1, rng.uniform(0.2, 1.0))
    if rng.random() < 0.3:
        rotate_xyz(lib, g, rng)
    return finish(lib, rng, g, "sharp", 30.0)


def fam_plate(lib, rng):
    t = rng.uniform(0.01, 0.3)
    g = lib.cube(rng.uniform(0.5, 4.0), t, rng.uniform(0.5, 4.0), rng.randint(1, 8), rng.randint(1, 2), rng.randint(1, 8))
    if rng.random() < 0.7:
        rotate_xyz(lib, g, rng)
    return finish(lib, rng, g, rng.choice(["sharp", "sharp", "sharp_subset"]), 30.0)


def fam_sphere(lib, rng):
    r = rng.uniform(0.5, 3.0)
    g = lib.sphere(r, rng.randint(6, 24), rng.randint(8, 36)) if rng.random() < 0.5 else lib.sphere_quad(r, rng.randint(1, 3))
    if rng.random() < 0.6:
        m = lib.remesh(g, 0.0, rng.choice([300, 600, 1200, 2500]), 4, 40.0, 0, 0.0, 100000)
        lib.release(g)
        g = m
    if rng.random() < 0.8:
        lib.noise(g, 0, rng.randrange(10000), rng.uniform(0.3, 3.0) / r, r * rng.uniform(0.01, 0.25), 2, 0.0)
    lib.xform(g, 0, 0, 0, 0, 0, 0, 1, 1, rng.uniform(0.2, 1.0))
    mode = rng.choice(["sharp", "sharp_subset", "all_subset"])
    return finish(lib, rng, g, mode, rng.uniform(8.0, 40.0))


def fam_boolean(lib, rng):
    a = lib.cube(1.6, 1.0, 1.0, rng.randint(1, 6), rng.randint(1, 4), rng.randint(1, 4))
    eps = log_uniform(rng, 1e-5, 1e-2) * rng.choice([-1, 1])
    kind = rng.choice(["slot", "box", "cylinder"])
    if kind == "cylinder":
        # A drill whose side nearly touches a box face.
        rad = rng.uniform(0.1, 0.4)
        b = lib.cylinder(rad, 2.0, rng.choice([16, 24, 32, 48]), 1, 1, 0, 0.0)
        lib.translate(b, 0.5 - rad + eps if rng.random() < 0.5 else rng.uniform(-0.4, 0.4), 0.0, rng.uniform(-0.2, 0.2))
        op = 1
    else:
        # A box whose faces lie a hair from the block's (a step or a slot).
        sx, sy, sz = rng.uniform(0.3, 1.2), rng.uniform(0.3, 1.0), rng.uniform(0.3, 1.0)
        b = lib.cube(sx, sy, sz, 1, 1, 1)
        lib.translate(b, rng.uniform(-0.5, 0.5), 0.5 - sy / 2 + eps + (0.3 if kind == "slot" else 0.0), 0.5 - sz / 2 + eps)
        op = rng.choice([0, 1, 1])
    h = lib.boolean(a, b, op, None)
    lib.release(a)
    lib.release(b)
    if not h or lib.faces(h) == 0:
        if h:
            lib.release(h)
        return None
    if rng.random() < 0.5:
        m = lib.remesh(h, 0.0, rng.choice([1000, 2000, 4000]), 4, 40.0, 0, 0.0, 100000)
        lib.release(h)
        h = m
        if not h:
            return None
    return finish(lib, rng, h, rng.choice(["sharp", "sharp", "sharp_subset"]), rng.choice([30.0, 40.0, 50.0]))


def fam_scan(lib, rng):
    name = rng.choice(["bevel_opens_closed_mesh.ply", "bevel_folds_faces.ply"])
    g = lib.load(os.path.join(DATA, name).encode())
    if rng.random() < 0.4:
        s = lib.simplify(g, rng.uniform(0.3, 0.8), 0.002)
        lib.release(g)
        g = s
    mode = rng.choice(["sharp", "sharp", "sharp_subset", "all_subset"])
    return finish(lib, rng, g, mode, rng.uniform(20.0, 60.0))


def fam_open(lib, rng):
    kind = rng.choice(["sheet", "hemisphere", "openbox", "tube"])
    if kind == "sheet":
        g = lib.plane(rng.uniform(1.0, 4.0), rng.uniform(1.0, 4.0), rng.randint(3, 24), rng.randint(3, 24))
        lib.noise(g, 0, rng.randrange(10000), rng.uniform(0.5, 2.5), rng.uniform(0.05, 0.6), 2, 0.0)
        mode, angle = rng.choice(["sharp", "all_subset"]), rng.uniform(10.0, 40.0)
    elif kind == "hemisphere":
        g = lib.sphere(1.0, rng.randint(6, 20), rng.randint(8, 32))
        pos, off, idx = lib.arrays(g)
        cz = np.array([pos[idx[off[f]:off[f + 1]], 1].mean() for f in range(len(off) - 1)])
        drop = np.nonzero(cz < rng.uniform(-0.2, 0.2))[0].astype(np.int32)
        lib.fn("Vevuvez_Geometry_delete_faces", i32, P, P, u64, i32)(g, drop.ctypes.data, len(drop), 1)
        mode, angle = rng.choice(["sharp", "all_subset", "all"]), rng.uniform(5.0, 30.0)
    elif kind == "openbox":
        n = rng.randint(1, 5)
        g = lib.cube(rng.uniform(0.5, 2.0), rng.uniform(0.5, 2.0), rng.uniform(0.5, 2.0), n, n, n)
        pos, off, idx = lib.arrays(g)
        cy = np.array([pos[idx[off[f]:off[f + 1]], 1].mean() for f in range(len(off) - 1)])
        drop = np.nonzero(cy > cy.max() - 1e-6)[0].astype(np.int32)
        lib.fn("Vevuvez_Geometry_delete_faces", i32, P, P, u64, i32)(g, drop.ctypes.data, len(drop), 1)
        mode, angle = rng.choice(["sharp", "sharp_subset"]), 30.0
    else:
        g = lib.cylinder(rng.uniform(0.2, 1.5), rng.uniform(0.5, 3.0), rng.randint(6, 40), rng.randint(1, 8), 0, 0, 0.0)
        mode, angle = rng.choice(["all_subset", "all"]), 30.0
    lib.xform(g, 0, 0, 0, 0, 0, 0, 1, 1, rng.uniform(0.2, 1.0))
    if rng.random() < 0.5:
        rotate_xyz(lib, g, rng)
    return finish(lib, rng, g, mode, angle)


def fam_far(lib, rng):
    d = 10 ** rng.uniform(3.0, 5.0)
    shift = np.array([d * rng.choice([-1, 1]), d * rng.choice([-1, 1]), d * rng.choice([-1, 1])]) * \
        np.array([rng.uniform(0.2, 1.0) for _ in range(3)])
    shift[rng.randrange(3)] = math.copysign(d, shift[0])
    kind = rng.choice(["box", "box", "torus", "plate"])
    if kind == "box":
        s = rng.uniform(0.5, 2.0)
        g = lib.cube(s, s * rng.uniform(0.2, 1.0), s, 1, 1, 1)
        mode = "all"
    elif kind == "torus":
        g = lib.torus(3.0, 0.8, rng.randint(8, 24), rng.randint(6, 20))
        lib.xform(g, 0, 0, 0, 0, 0, 0, 1, 1, rng.uniform(0.2, 1.0))
        mode = "sharp"
    else:
        g = lib.cube(2.0, rng.uniform(0.02, 0.3), 2.0, rng.randint(1, 4), 1, rng.randint(1, 4))
        mode = "sharp"
    if rng.random() < 0.5:
        rotate_xyz(lib, g, rng)
    return finish(lib, rng, g, mode, 30.0, far=shift)


def fam_far_mixed(lib, rng):
    """A draw of another family moved 10^2 to 10^5 out along a drawn direction (float32 positions
    there, so its points land on the coarser float steps)."""
    inner = rng.choice(["torus", "plate", "sphere", "boolean", "open", "cube", "sheet_edge", "torus_22x20"])
    made = FAMILIES[inner](lib, rng)
    if made is None:
        return None
    pos, off, idx, keys = made
    v = np.array([rng.gauss(0, 1) for _ in range(3)])
    shift = v / np.linalg.norm(v) * 10 ** rng.uniform(2.0, 5.0)
    return (pos.astype(np.float64) + shift).astype(np.float32), off, idx, keys


def fam_cube(lib, rng):
    n = rng.randint(1, 4)
    g = lib.cube(rng.uniform(0.5, 2.0), rng.uniform(0.2, 2.0), rng.uniform(0.5, 2.0), n, rng.randint(1, 4), n)
    if rng.random() < 0.5:
        rotate_xyz(lib, g, rng)
    return finish(lib, rng, g, rng.choice(["sharp", "sharp_subset"]), 30.0)


def fam_sheet_edge(lib, rng):
    """One interior edge (or a short chain) of a bumpy open sheet, ending on the rim or inside."""
    n = rng.randint(4, 10)
    g = lib.plane(rng.uniform(2.0, 4.0), rng.uniform(2.0, 4.0), n, n)
    lib.noise(g, 0, rng.randrange(10000), rng.uniform(0.8, 2.5), rng.uniform(0.1, 0.6), 2, 0.0)
    pos, off, idx, keys = finish(lib, rng, g, "all", 30.0)
    r = np.random.default_rng(rng.randrange(1 << 30))
    keys = keys[r.permutation(len(keys))[:rng.choice([1, 1, 2, 3])]]
    return pos, off, idx, keys


_TERRAIN = {}


def terrain(lib, name):
    if name not in _TERRAIN:
        g = lib.load(os.path.join(DATA, name).encode())
        pos, off, idx = lib.arrays(g)
        off2, idx2 = dedupe_faces(off, idx)
        lib.release(g)
        _TERRAIN[name] = (pos, off2, idx2)
    pos, off, idx = _TERRAIN[name]
    return lib.geometry(pos, off, idx)


def fam_terrain_chain(lib, rng):
    g = terrain(lib, "bevel_terrain_chain.obj")
    return finish(lib, rng, g, rng.choice(["sharp", "sharp", "sharp_subset"]), rng.choice([30.0, 40.0, 50.0]))


def fam_terrain_grid(lib, rng):
    g = terrain(lib, "bevel_terrain_grid.obj")
    return finish(lib, rng, g, rng.choice(["sharp", "sharp_subset"]), rng.choice([10.0, 20.0, 30.0]))


def fam_block(lib, rng):
    """The quick start's chain on a drawn hole, as bevel_folds_drawn.py does."""
    base = rng.choice(["block", "cube"])
    g = lib.load(os.path.join(DATA, "bevel_folds_drawn_block.obj").encode()) if base == "block" \
        else lib.cube(1.6, 1.0, 1.0, 8, 5, 5)
    d = lib.cylinder(rng.uniform(0.12, 0.38), 2.0, rng.choice([24, 32, 40, 48, 64]), 1, 1, 0, 0.0)
    lib.translate(d, rng.uniform(-0.25, 0.25), 0.0, rng.uniform(-0.2, 0.2))
    h = lib.boolean(g, d, 1, None)
    lib.release(g)
    lib.release(d)
    if not h:
        return None
    s = lib.simplify(h, 0.5, 0.002)
    lib.release(h)
    if not s:
        return None
    m = lib.remesh(s, 0.0, rng.choice([2000, 3000, 5000]), 4, 40.0, 0, 0.0, 100000)
    lib.release(s)
    if not m:
        return None
    return finish(lib, rng, m, "sharp", rng.choice([30.0, 40.0, 50.0]))


FAMILIES = {
    "torus": fam_torus,
    "torus_22x20": fam_torus_22x20,
    "plate": fam_plate,
    "sphere": fam_sphere,
    "boolean": fam_boolean,
    "scan": fam_scan,
    "open": fam_open,
    "far": fam_far,
    "far_mixed": fam_far_mixed,
    "cube": fam_cube,
    "sheet_edge": fam_sheet_edge,
    "terrain_chain": fam_terrain_chain,
    "terrain_grid": fam_terrain_grid,
    "block": fam_block,
}
HEAVY = {"terrain_chain", "terrain_grid"}


def make_draw(lib, seed, family, k):
    rng = draw_rng(seed, family, k)
    made = FAMILIES[family](lib, rng)
    if made is None:
        return None
    pos, off, idx, keys = made
    if len(keys) == 0:
        return None
    pairs = keys_to_pairs(keys)
    opts = options(rng, pos, off, idx, pairs)
    # The width in float steps of the largest coordinate: below two, the band cannot be placed.
    opts["float_steps"] = float(opts["width"] / np.spacing(np.float32(np.max(np.abs(pos)))))
    return {"pos": pos, "off": off, "idx": idx, "sel": pairs.astype(np.int32), **opts}


# ---------------------------------------------------------------- running

_lib = None
_progress = None


def mark(k, stage, params=None):
    """Notes the draw in hand (and its options), so that the parent can name the one that ended
    the process."""
    if _progress:
        with open(_progress, "w") as f:
            f.write("%d %s\n%s\n" % (k, stage, json.dumps(params or {})))


def worker_main(task_path, out_path):
    """One batch in its own process: a crash or hang of the library costs only the draw in hand."""
    global _lib, _progress
    task = json.load(open(task_path))
    if task["cpu"] is not None:
        os.sched_setaffinity(0, {task["cpu"]})
    _progress = out_path + ".progress"
    _lib = Lib(task["lib"])
    rows = run_batch((task["seed"], task["family"], task["ks"], task["keep"]))
    with open(out_path, "w") as f:
        json.dump(rows, f, default=float)


def run_ours(lib, d):
    g = lib.geometry(d["pos"], d["off"], d["idx"])
    keys = pair_keys(d["sel"])
    table = edge_keys(d["off"], d["idx"])
    order = np.argsort(table)
    at = order[np.searchsorted(table[order], keys)]
    nums = np.ascontiguousarray(at, dtype=np.int32)
    sel = lib.int_from(nums.ctypes.data, len(nums))
    t0 = time.perf_counter()
    rc = lib.bevel(g, sel, C.byref(BO(d["width"], d["segments"], d["profile"], 0, d["clamp"], d["miter"])))
    ms = (time.perf_counter() - t0) * 1e3
    lib.release_ints(sel)
    pos, off, idx = lib.take(g)
    return rc, ms, pos, off, idx


def is_open(off, idx):
    a = idx.astype(np.uint64)
    b = idx[next_corner(off)].astype(np.uint64)
    key = (np.minimum(a, b) << np.uint64(32)) | np.maximum(a, b)
    _, cnt = np.unique(key, return_counts=True)
    return bool(np.any(cnt == 1))


def save_mesh_obj(path, pos, off, idx):
    with open(path, "w") as f:
        for p in pos:
            f.write("v %.9g %.9g %.9g\n" % tuple(p))
        for k in range(len(off) - 1):
            f.write("f " + " ".join(str(int(i) + 1) for i in idx[off[k]:off[k + 1]]) + "\n")


def run_batch(task):
    """Draws of one family: ours in this process, Blender in one process for the batch."""
    seed, family, ks, keep = task
    lib = _lib
    work = tempfile.mkdtemp(prefix="bevel_sweep_")
    rows, lines, kept = [], [], {}
    try:
        for k in ks:
            mark(k, "making the input")
            try:
                d = make_draw(lib, seed, family, k)
            except Exception as e:
                rows.append({"family": family, "draw": k, "skip": "draw failed: %r" % e})
                continue
            if d is None:
                rows.append({"family": family, "draw": k, "skip": "no input or no edge"})
                continue
            src = os.path.join(work, "in_%d.npz" % k)
            np.savez(src, **{n: d[n] for n in ("pos", "off", "idx", "sel", "width", "segments", "profile", "clamp")})
            mark(k, "bevel", {n: d[n] for n in ("width", "width_factor", "segments", "profile", "clamp", "miter")})
            rc, ms, opos, ooff, oidx = run_ours(lib, d)
            mark(k, "measures")
            lo = d["pos"].astype(np.float64).min(0)
            hi = d["pos"].astype(np.float64).max(0)
            sel_pos = d["pos"][d["sel"]]
            open_input = is_open(d["off"], d["idx"])
            before = measure(d["pos"], d["off"], d["idx"], d["width"], sel_pos, (lo, hi), open_input)
            mine = measure(opos, ooff, oidx, d["width"], sel_pos, (lo, hi), open_input, before)
            kept[k] = (d, (opos, ooff, oidx), (lo, hi), sel_pos, open_input, before)
            rows.append({"family": family, "draw": k, "rc": rc, "ours_ms": ms, "ours": mine, "input": before,
                         "params": {n: d[n] for n in ("width", "width_factor", "segments", "profile", "clamp", "miter", "float_steps")},
                         "edges": int(len(d["sel"])), "input_faces": int(len(d["off"]) - 1)})
            lines.append("%s %s\n" % (src, os.path.join(work, "out_%d.npz" % k)))
        mark(-1, "Blender")
        if lines:
            listing = os.path.join(work, "list.txt")
            with open(listing, "w") as f:
                f.writelines(lines)
            subprocess.run([BLENDER, "-b", "--factory-startup", "-t", "1", "--python",
                            os.path.join(HERE, "bevel_clamp_sweep_blender.py"), "--", listing],
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        for row in rows:
            if "skip" in row:
                continue
            k = row["draw"]
            out = os.path.join(work, "out_%d.npz" % k)
            if not os.path.exists(out):
                row["skip"] = "blender failed"
                continue
            r = np.load(out)
            d, ours_mesh, box, sel_pos, open_input, before = kept[k]
            if int(r["found"]) != row["edges"]:
                row["skip"] = "Blender's mesh lacks %d selected edges" % (row["edges"] - int(r["found"]))
                continue
            row["blender_ms"] = float(r["ms"])
            theirs = measure(r["pos"], r["off"], r["idx"], d["width"], sel_pos, box, open_input, before)
            row["blender"] = theirs
            no_left = (d["profile"] >= SQUARE_PROFILE and d["segments"] % 2 == 0) or d["float_steps"] < 2
            only_ours = sorted(set(row["ours"]["left"]) - set(theirs["left"]))
            excused = flat_bands(theirs["_no_width"], sel_pos.reshape(-1, 2, 3), only_ours, d["width"])
            row["left_excused"] = len(excused)
            row["worse"] = worse(row["ours"], theirs, d["width"], no_left, excused)
            if only_ours and not no_left and "left" not in row["worse"]:
                row["left_only_flat"] = True
            if row["worse"] and keep:
                base = os.path.join(keep, "%s_%d_%d" % (family, seed, k))
                save_mesh_obj(base + "_in.obj", d["pos"], d["off"], d["idx"])
                save_mesh_obj(base + "_ours.obj", *ours_mesh)
                save_mesh_obj(base + "_blender.obj", r["pos"], r["off"], r["idx"])
                with open(base + "_edges.json", "w") as f:
                    json.dump({"pairs": d["sel"].tolist(), **row["params"]}, f)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    for row in rows:  # keep the JSON small: the left-in-place lists become counts, the edge sets go
        for side in ("ours", "blender", "input"):
            if side in row:
                row[side]["left"] = len(row[side]["left"]) if isinstance(row[side]["left"], list) else row[side]["left"]
                for n in ("_sets", "_no_width", "_flat", "_multi", "_turn"):
                    row[side].pop(n, None)
    return rows


def run_sweep(args):
    fams = args.family or list(FAMILIES)
    tasks = []
    for fam in fams:
        ks = [args.only] if args.only is not None else list(range(args.draws))
        b = max(1, args.batch // (4 if fam in HEAVY else 1))
        for i in range(0, len(ks), b):
            tasks.append((args.seed, fam, ks[i:i + b], args.keep))
    # Heavy batches first, so they do not trail at the end.
    tasks.sort(key=lambda t: t[1] not in HEAVY)
    cpus = sorted(os.sched_getaffinity(0))
    cpus = cpus[-args.jobs:] if len(cpus) >= args.jobs else cpus
    free = queue.Queue()
    for c in range(args.jobs):
        free.put(cpus[c % len(cpus)])
    rows, done = [], [0]
    lock = threading.Lock()
    t0 = time.time()
    work = tempfile.mkdtemp(prefix="bevel_sweep_jobs_")

    def run(task):
        seed, fam, ks, keep = task
        cpu = free.get()
        out_rows = []
        try:
            while ks:
                base = os.path.join(work, "%s_%d" % (fam, ks[0]))
                with open(base + ".task", "w") as f:
                    json.dump({"seed": seed, "family": fam, "ks": ks, "keep": keep, "lib": args.lib,
                               "cpu": None if args.pool else cpu}, f)
                try:
                    r = subprocess.run([sys.executable, os.path.abspath(__file__), "--worker", base + ".task", base + ".out"],
                                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                                       timeout=120 + 30 * len(ks) * (8 if fam in HEAVY else 1))
                    code, err = r.returncode, r.stderr.decode(errors="replace")[-300:]
                except subprocess.TimeoutExpired:
                    code, err = "timeout", ""
                if code == 0 and os.path.exists(base + ".out"):
                    out_rows.extend(json.load(open(base + ".out")))
                    break
                # The process ended on a draw: that draw counts as a crash, the others run again.
                k, stage, params = ks[0], "?", {}
                if os.path.exists(base + ".out.progress"):
                    head, params = open(base + ".out.progress").read().split("\n")[:2]
                    k, stage = head.split(" ", 1)
                    k, params = int(k), json.loads(params)
                if k < 0:  # Blender's part failed: the batch is lost, not ours
                    out_rows.extend({"family": fam, "draw": j, "skip": "Blender process failed"} for j in ks)
                    break
                out_rows.append({"family": fam, "draw": k, "crash": "%s while %s: %s" % (code, stage.strip(), err.strip()),
                                 "worse": ["crash"], "params": params})
                ks = [j for j in ks if j != k] if k in ks else ks[1:]
        finally:
            free.put(cpu)
        with lock:
            rows.extend(out_rows)
            done[0] += 1
            if args.verbose:
                print("  batch %d of %d (%.0f s)" % (done[0], len(tasks), time.time() - t0), file=sys.stderr, flush=True)

    try:
        with ThreadPoolExecutor(args.jobs) as ex:
            list(ex.map(run, tasks))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return rows, time.time() - t0


def table(rows, seed, pool, seconds):
    fams = []
    for r in rows:
        if r["family"] not in fams:
            fams.append(r["family"])
    fams = [f for f in FAMILIES if f in fams]
    lines = ["seed %d, ours on %s, Blender 3.4 bmesh.ops.bevel on one thread (-t 1); %.0f s wall"
             % (seed, "the pool" if pool else "one thread (pinned)", seconds),
             "%-14s %6s %6s %6s %11s  %-62s %8s %8s" % ("family", "draws", "skip", "worse", "by clamp",
                                                      "worse by kind (" + ", ".join(KINDS) + ")", "median", "p10")]
    total = [0, 0, 0]
    for fam in fams:
        fr = [r for r in rows if r["family"] == fam]
        done = [r for r in fr if "skip" not in r]
        bad = [r for r in done if r["worse"]]
        kinds = {k: sum(1 for r in bad if k in r["worse"]) for k in KINDS}
        ratios = [r["blender_ms"] / max(r["ours_ms"], 1e-6) for r in done if "blender_ms" in r]
        med = float(np.median(ratios)) if ratios else float("nan")
        p10 = float(np.percentile(ratios, 10)) if ratios else float("nan")
        by_clamp = "/".join(str(sum(1 for r in bad if r["params"].get("clamp") == c)) for c in (0, 1, 2))
        lines.append("%-14s %6d %6d %6d %11s  %-62s %7.2fx %7.2fx" % (
            fam, len(done), len(fr) - len(done), len(bad), by_clamp, " ".join("%s %d" % (k, v) for k, v in kinds.items() if v) or "-",
            med, p10))
        total[0] += len(done)
        total[1] += len(fr) - len(done)
        total[2] += len(bad)
    lines.append("%-14s %6d %6d %6d" % ("all", *total))
    lines.append("by clamp: worse draws with clamp 0/1/2; median, p10: Blender's time over ours per draw "
                 "(above 1: ours faster)")
    flat = [r for r in rows if r.get("left_only_flat")]
    if flat:
        lines.append("not counted as left: %d draws where ours leaves only edges that Blender cuts into bands of "
                     "no width (%s)" % (len(flat), ", ".join("%s %d" % (f, sum(1 for r in flat if r["family"] == f))
                                                           for f in fams if any(r["family"] == f for r in flat))))
    return "\n".join(lines)


def against(bad, path):
    """Per family, the (draw, kind) pairs worse now and not in the earlier run, and those mended."""
    then = json.load(open(path))
    old = {(r["family"], r["draw"], k) for r in then["worse"] for k in r["worse"]}
    new = {(r["family"], r["draw"], k) for r in bad for k in r["worse"]}
    lines = ["against %s (seed %s): newly worse / no longer worse, by family and kind" % (path, then["seed"])]
    for fam in FAMILIES:
        gained = sorted((d, k) for f, d, k in new - old if f == fam)
        lost = sorted((d, k) for f, d, k in old - new if f == fam)
        if gained or lost:
            kinds = lambda xs: " ".join("%s %d" % (k, sum(1 for _, x in xs if x == k)) for k in KINDS
                                        if any(x == k for _, x in xs)) or "-"
            lines.append("%-14s +%-4d %-40s -%-4d %s   first new: %s" % (
                fam, len(gained), kinds(gained), len(lost), kinds(lost),
                " ".join("%d:%s" % g for g in gained[:6])))
    return "\n".join(lines)


# ---------------------------------------------------------------- speed rows

def speed_rows(args):
    """The quick start's bevel step and draw 52 of bevel_folds_drawn.py (seed 4242), ours pinned to
    one processor against Blender on the same processor, median of 7 runs each."""
    lib = Lib(args.lib)
    cpu = sorted(os.sched_getaffinity(0))[0]  # the sweep's jobs take the last processors
    os.sched_setaffinity(0, {cpu})
    inputs = {}
    # The quick start: block minus the drill, simplify, remesh, sharp edges at 40 degrees, 0.03 wide, 2 segments.
    g = lib.load(os.path.join(ROOT, "examples", "data", "block.obj").encode())
    d = lib.cylinder(0.3, 2.0, 48, 1, 1, 0, 0.0)
    h = lib.boolean(g, d, 1, None)
    lib.release(g)
    lib.release(d)
    s = lib.simplify(h, 0.5, 0.002)
    lib.release(h)
    m = lib.remesh(s, 0.0, 8000, 4, 40.0, 0, 0.0, 100000)
    lib.release(s)
    inputs["quick start bevel"] = (m, 40.0, 0.03, 2)
    # Draw 52 of bevel_folds_drawn.py at seed 4242: the same draw sequence.
    rng = random.Random(4242)
    for i in range(53):
        base = rng.choice(["block", "cube"])
        r = rng.uniform(0.12, 0.38); segs = rng.choice([24, 32, 40, 48, 64]); dx = rng.uniform(-0.25, 0.25)
        dz = rng.uniform(-0.2, 0.2)
        target = rng.choice([3000, 5000, 8000, 12000]); width = rng.uniform(0.012, 0.05); bsegs = rng.choice([1, 2, 3])
        angle = rng.choice([30.0, 40.0, 50.0])
    g = lib.load(os.path.join(DATA, "bevel_folds_drawn_block.obj").encode()) if base == "block" \
        else lib.cube(1.6, 1.0, 1.0, 8, 5, 5)
    d = lib.cylinder(r, 2.0, segs, 1, 1, 0, 0.0)
    lib.translate(d, dx, 0.0, dz)
    h = lib.boolean(g, d, 1, None)
    lib.release(g)
    lib.release(d)
    s = lib.simplify(h, 0.5, 0.002)
    lib.release(h)
    m = lib.remesh(s, 0.0, target, 4, 40.0, 0, 0.0, 100000)
    lib.release(s)
    inputs["bevel_folds_drawn draw 52"] = (m, angle, width, bsegs)
    work = tempfile.mkdtemp(prefix="bevel_speed_")
    out = []
    try:
        lines, ours = [], {}
        for name, (g, angle, width, segments) in inputs.items():
            pos, off, idx = lib.arrays(g)
            lib.set_normals(g, 2, angle, 0)
            s = lib.sharp(g, 1)
            nums = lib.ints(s)
            lib.release_ints(s)
            lib.release(g)
            pairs = keys_to_pairs(edge_keys(off, idx)[nums]).astype(np.int32)
            dd = {"pos": pos, "off": off, "idx": idx, "sel": pairs, "width": width, "segments": segments,
                  "profile": 0.5, "clamp": 1, "miter": 3}
            times = []
            for _ in range(7):
                g = lib.geometry(pos, off, idx)
                lib.set_normals(g, 2, angle, 0)
                s = lib.sharp(g, 1)
                t0 = time.perf_counter()
                lib.bevel(g, s, C.byref(BO(width, segments, 0.5, 0, 1, 3)))
                times.append((time.perf_counter() - t0) * 1e3)
                lib.release_ints(s)
                rp, ro, ri = lib.take(g)
            lo, hi = pos.astype(np.float64).min(0), pos.astype(np.float64).max(0)
            mine = measure(rp, ro, ri, width, pos[pairs], (lo, hi), False)
            mine["folds_before"] = measure(pos, off, idx, width, np.zeros((0, 3)), (lo, hi), False)["folds"]
            mine["sel_pos"], mine["box"] = pos[pairs], (lo, hi)
            ours[name] = (float(np.median(times)), len(pairs), mine)
            for rep in range(7):
                src = os.path.join(work, "%d_%d.npz" % (len(lines), rep))
                np.savez(src, **{n: dd[n] for n in ("pos", "off", "idx", "sel", "width", "segments", "profile", "clamp")})
                lines.append((name, src, src + ".out.npz"))
        listing = os.path.join(work, "list.txt")
        with open(listing, "w") as f:
            f.writelines("%s %s\n" % (a, b) for _, a, b in lines)
        subprocess.run([BLENDER, "-b", "--factory-startup", "-t", "1", "--python",
                        os.path.join(HERE, "bevel_clamp_sweep_blender.py"), "--", listing],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=False)
        for name in inputs:
            runs = [b for n, _, b in lines if n == name]
            bt = [float(np.load(b)["ms"]) for b in runs]
            oms, ne, mine = ours[name]
            bm = float(np.median(bt))
            r = np.load(runs[0])
            g_in = inputs[name]
            theirs = measure(r["pos"], r["off"], r["idx"], g_in[2], mine["sel_pos"], mine["box"], False)
            out.append("%-28s %5d edges  ours %8.2f ms  Blender %8.2f ms  ratio %.2fx  (left in place: ours %d, Blender %d;"
                       " folds %d before, ours %d, Blender %d)"
                       % (name, ne, oms, bm, bm / oms, len(mine["left"]), len(theirs["left"]), mine["folds_before"],
                          mine["folds"], theirs["folds"]))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return "\n".join(out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    if len(sys.argv) == 4 and sys.argv[1] == "--worker":
        worker_main(sys.argv[2], sys.argv[3])
        return
    ap.add_argument("lib")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--draws", type=int, default=30)
    ap.add_argument("--family", action="append", choices=list(FAMILIES))
    ap.add_argument("--only", type=int)
    ap.add_argument("--pool", action="store_true")
    ap.add_argument("--jobs", type=int, default=6)
    ap.add_argument("--batch", type=int, default=40)
    ap.add_argument("--keep")
    ap.add_argument("--json")
    ap.add_argument("--against", help="a JSON of an earlier run at the same seed: lists the draws and kinds "
                    "that are worse now and were not then")
    ap.add_argument("--speed", action="store_true")
    ap.add_argument("--no-sweep", action="store_true")
    ap.add_argument("-v", "--verbose", action="store_true")
    args = ap.parse_args()
    args.lib = os.path.abspath(args.lib)
    if args.keep:
        os.makedirs(args.keep, exist_ok=True)
    if not args.no_sweep:
        rows, seconds = run_sweep(args)
        print(table(rows, args.seed, args.pool, seconds), flush=True)
        bad = [r for r in rows if r.get("worse")]
        path = args.json or "bevel_clamp_sweep_%d.json" % args.seed
        with open(path, "w") as f:
            json.dump({"seed": args.seed, "lib": args.lib, "worse": bad,
                       "left_only_flat": [r for r in rows if r.get("left_only_flat") and not r.get("worse")],
                       "skipped": [r for r in rows if "skip" in r]}, f, indent=1, default=float)
        print("worse draws: %s" % path)
        if args.against:
            print(against(bad, args.against))
    if args.speed:
        print(speed_rows(args))


if __name__ == "__main__":
    main()
