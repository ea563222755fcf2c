#!/usr/bin/env python3
"""Half-plane brute force for the planar polygon routines, in float64.

A convex region given as half planes a x + b y - c >= 0 has its corners
among the pairwise crossings of their lines: every crossing is computed and
kept when it satisfies all half planes; the kept points, deduplicated and
sorted by angle about their mean, are the region's corners.

polygon2_oracle.py MODE IN OUT, IN a float32 stream of records:
  clip_half_plane: n, n points, a, b, c      -> the corners of polygon and line
  clip_convex:     n, n points, m, m points  -> the corners of both polygons
  contains:        n, n points, x, y, margin -> the least edge distance minus margin
OUT: float64; per record of the clip modes k then k points, per record of
contains the one value.
"""
import sys

import numpy as np


def edge_lines(poly):
    q = np.roll(poly, -1, axis=0)
    a = poly[:, 1] - q[:, 1]
    b = q[:, 0] - poly[:, 0]
    return np.stack([a, b, a * poly[:, 0] + b * poly[:, 1]], axis=1)


def corners(lines):
    a, b, c = lines[:, 0], lines[:, 1], lines[:, 2]
    i, j = np.triu_indices(len(lines), 1)
    det = a[i] * b[j] - a[j] * b[i]
    ok = np.abs(det) > 1e-12
    i, j, det = i[ok], j[ok], det[ok]
    x = (c[i] * b[j] - c[j] * b[i]) / det
    y = (a[i] * c[j] - a[j] * c[i]) / det
    pts = np.stack([x, y], axis=1)
    norm = np.hypot(a, b)
    f = (pts @ lines[:, :2].T - c) / np.where(norm > 0, norm, 1.0)
    pts = pts[np.all(f >= -1e-9, axis=1)]
    if len(pts) == 0:
        return pts
    keep = []
    for p in pts:
        if all(np.hypot(*(p - k)) > 1e-9 for k in keep):
            keep.append(p)
    pts = np.array(keep)
    m = pts.mean(axis=0)
    return pts[np.argsort(np.arctan2(pts[:, 1] - m[1], pts[:, 0] - m[0]))]


def main():
    mode, src, dst = sys.argv[1], sys.argv[2], sys.argv[3]
    data = np.fromfile(src, dtype=np.float32).astype(np.float64)
    at, out = 0, []

    def take(k):
        nonlocal at
        v = data[at : at + k]
        at += k
        return v

    while at < len(data):
        n = int(take(1)[0])
        poly = take(2 * n).reshape(n, 2)
        if mode == "contains":
            x, y, margin = take(3)
            q = np.roll(poly, -1, axis=0)
            e = q - poly
            side = e[:, 0] * (y - poly[:, 1]) - e[:, 1] * (x - poly[:, 0])
            out.append(np.min(side / np.hypot(e[:, 0], e[:, 1])) - margin)
            continue
        if mode == "clip_half_plane":
            lines = np.vstack([edge_lines(poly), take(3)[None, :]])
        else:
            m = int(take(1)[0])
            lines = np.vstack([edge_lines(poly), edge_lines(take(2 * m).reshape(m, 2))])
        pts = corners(lines)
        out.append(float(len(pts)))
        out.extend(pts.reshape(-1).tolist())
    np.array(out, dtype=np.float64).tofile(dst)


main()
