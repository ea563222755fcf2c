#!/usr/bin/env python3
"""Brute-force ray crossings: every ray against every triangle, no tree.

Input file: u32 point count, u32 triangle count, u32 ray count, then the
points (float32 x, y, z), the triangles (int32 corners) and the rays (u32
axis, float64 u, float64 v). Writes <input>.out: per ray a u32 crossing
count, then that many (float32 position, int32 sign) pairs, sorted by
position and sign.

A ray along axis r meets a triangle projected onto the other two axes
(a, b) = (y, z), (x, z) or (x, y) when the point (u, v) passes all three
edge tests; an edge through the point belongs to the triangle on its
top-left side, so a ray through a shared edge or corner counts once.
"""
import struct
import sys

import numpy as np

PLANES = {0: (1, 2), 1: (0, 2), 2: (0, 1)}


def accepts(e, da, db):
    return (e > 0) | ((e == 0) & ((db > 0) | ((db == 0) & (da < 0))))


def crossings(pts, tris, axis, u, v):
    a_ax, b_ax = PLANES[axis]
    qa = pts[tris][:, :, a_ax].copy()
    qb = pts[tris][:, :, b_ax].copy()
    qr = pts[tris][:, :, axis].copy()
    h = (qb[:, 2] - qb[:, 0]) * (qa[:, 1] - qa[:, 0]) - (qb[:, 1] - qb[:, 0]) * (qa[:, 2] - qa[:, 0])
    if axis == 1:
        sign = np.where(h > 0, 1, -1)
    else:
        sign = np.where(h > 0, -1, 1)
    flip = h < 0
    for q in (qa, qb, qr):
        q[flip, 1], q[flip, 2] = q[flip, 2].copy(), q[flip, 1].copy()
    h = np.abs(h)
    inside = h != 0
    e = []
    for k in range(3):
        m, n = (k + 1) % 3, (k + 2) % 3
        da = qa[:, n] - qa[:, m]
        db = qb[:, n] - qb[:, m]
        ek = (v - qb[:, m]) * da - (u - qa[:, m]) * db
        inside &= accepts(ek, da, db)
        e.append(ek)
    with np.errstate(divide="ignore", invalid="ignore"):
        # Left to right, as the engine sums the three terms.
        at = ((qr[:, 0] * e[0] + qr[:, 1] * e[1]) + qr[:, 2] * e[2]) / h
    at = at[inside].astype(np.float32)
    s = sign[inside].astype(np.int32)
    order = np.lexsort((s, at))
    return at[order], s[order]


def main(path):
    raw = open(path, "rb").read()
    n, t, r = struct.unpack_from("<3I", raw, 0)
    off = 12
    pts = np.frombuffer(raw, dtype=np.float32, count=3 * n, offset=off).reshape(n, 3).astype(np.float64)
    off += 12 * n
    tris = np.frombuffer(raw, dtype=np.int32, count=3 * t, offset=off).reshape(t, 3)
    off += 12 * t
    out = bytearray()
    for i in range(r):
        axis, u, v = struct.unpack_from("<Idd", raw, off + 20 * i)
        at, s = crossings(pts, tris, axis, u, v)
        out += struct.pack("<I", len(at))
        for p, g in zip(at, s):
            out += struct.pack("<fi", float(p), int(g))
    open(path + ".out", "wb").write(out)


if __name__ == "__main__":
    main(sys.argv[1])
