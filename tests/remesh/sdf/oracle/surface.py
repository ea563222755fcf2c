#!/usr/bin/env python3
"""Exact winding numbers and brute-force distances of query points.

Input file: u32 point count, u32 triangle count, u32 query count, then the
points (float32 x, y, z), the triangles (int32 corners) and the queries
(float32 x, y, z). Writes <input>.out: per query the float64 winding number
(sum of exact solid angles over 4 pi) and the float64 distance to the
closest triangle.
"""
import sys

import numpy as np


def main(path):
    raw = open(path, "rb").read()
    n, t, q = np.frombuffer(raw[:12], dtype=np.uint32)
    off = 12
    pts = np.frombuffer(raw[off:off + 12 * n], dtype=np.float32).reshape(n, 3).astype(np.float64)
    off += 12 * n
    tris = np.frombuffer(raw[off:off + 12 * t], dtype=np.int32).reshape(t, 3)
    off += 12 * t
    qs = np.frombuffer(raw[off:off + 12 * q], dtype=np.float32).reshape(q, 3).astype(np.float64)
    A, B, C = pts[tris[:, 0]], pts[tris[:, 1]], pts[tris[:, 2]]
    out = np.zeros((q, 2))
    step = max(1, 200000 // max(1, int(t)))
    for lo in range(0, q, step):
        p = qs[lo:lo + step][:, None, :]
        a, b, c = A[None] - p, B[None] - p, C[None] - p
        la, lb, lc = (np.linalg.norm(v, axis=2) for v in (a, b, c))
        dot = lambda u, v: np.sum(u * v, axis=2)
        num = dot(a, np.cross(b, c))
        den = la * lb * lc + dot(a, b) * lc + dot(a, c) * lb + dot(b, c) * la
        out[lo:lo + step, 0] = np.sum(2.0 * np.arctan2(num, den), axis=1) / (4.0 * np.pi)
        out[lo:lo + step, 1] = point_triangles(qs[lo:lo + step], A, B, C)
    out.tofile(path + ".out")


def segment(p, a, b):
    """Distances of points p (q, 1, 3) to segments a-b (1, t, 3)."""
    d = b - a
    l2 = np.sum(d * d, axis=2)
    t = np.sum((p - a) * d, axis=2) / np.where(l2 > 0, l2, 1.0)
    t = np.clip(np.where(l2 > 0, t, 0.0), 0.0, 1.0)
    return np.linalg.norm(p - (a + t[..., None] * d), axis=2)


def point_triangles(qs, A, B, C):
    """Distance of each query to its closest triangle."""
    p = qs[:, None, :]
    a, b, c = A[None], B[None], C[None]
    e1, e2 = b - a, c - a
    nrm = np.cross(e1, e2)
    n2 = np.sum(nrm * nrm, axis=2)
    w = p - a
    ok = n2 > 0
    safe = np.where(ok, n2, 1.0)
    # Barycentric coordinates of the projection onto each plane.
    v = np.sum(np.cross(w, e2) * nrm, axis=2) / safe
    u = np.sum(np.cross(e1, w) * nrm, axis=2) / safe
    inside = ok & (v >= 0) & (u >= 0) & (u + v <= 1)
    plane = np.abs(np.sum(w * nrm, axis=2)) / np.sqrt(safe)
    edges = np.minimum(np.minimum(segment(p, a, b), segment(p, b, c)), segment(p, c, a))
    return np.min(np.where(inside, np.minimum(plane, edges), edges), axis=1)


if __name__ == "__main__":
    main(sys.argv[1])
