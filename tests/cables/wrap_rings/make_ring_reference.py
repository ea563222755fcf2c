#!/usr/bin/python3
"""Writes ring_reference.txt: wrap strands of two rings each and query
points with shapely's point-in-polygon answer for the first ring, after the
slab and radius tests; points near any boundary are left out.

Run with the system python3 that has python3-shapely:
  /usr/bin/python3 tests/cables/wrap_rings/make_ring_reference.py
"""
import pathlib

import numpy as np
from shapely.geometry import Point, Polygon

rng = np.random.default_rng(160)
f32 = np.float32
out = []
for strand in range(40):
    k = int(rng.integers(3, 16))
    axis = rng.normal(size=3)
    if strand % 5 == 0:
        axis = np.array([1.0, 0.05, 0.0])  # |n.x| >= 0.7 takes the y helper axis
    axis /= np.linalg.norm(axis)
    helper = np.array([0.0, 0.0, 1.0]) if abs(axis[2]) < 0.9 else np.array([1.0, 0.0, 0.0])
    a = np.cross(axis, helper)
    a /= np.linalg.norm(a)
    b = np.cross(axis, a)
    centre = rng.uniform(-1, 1, size=3)
    angles = np.sort(rng.uniform(0, 2 * np.pi, size=k)) if strand % 3 else np.linspace(0, 2 * np.pi, k, endpoint=False)
    radii = rng.uniform(0.04, 0.1, size=k)
    pts = []
    for ring in range(2):
        for t, r in zip(angles, radii):
            p = centre + axis * (0.03 * ring + rng.uniform(-0.002, 0.002)) + r * (np.cos(t) * a + np.sin(t) * b)
            pts.append(p.astype(f32))
    pr = f32(rng.uniform(0.002, 0.01))
    P = np.array(pts, dtype=np.float64)
    c0 = P[:k].mean(axis=0)
    c1 = P[k:].mean(axis=0)
    v = c1 - c0
    n = v / np.linalg.norm(v)
    h = np.linalg.norm(v) * 0.5 + 0.0001
    rho = max(np.linalg.norm(P[i] - c0) + pr for i in range(k))
    H = np.array([1.0, 0, 0]) if abs(n[0]) < 0.7 else np.array([0, 1.0, 0])
    u = np.cross(n, H)
    u /= np.linalg.norm(u)
    w = np.cross(n, u)
    poly = Polygon([((P[i] - c0) @ u, (P[i] - c0) @ w) for i in range(k)])
    if not poly.is_valid:
        continue
    out.append(f"strand {k} {float(pr)!r}")
    for p in pts:
        out.append("p " + " ".join(repr(float(x)) for x in p))
    for _ in range(60):
        q = (c0 + n * rng.uniform(-0.025, 0.025) + u * rng.uniform(-0.13, 0.13) + w * rng.uniform(-0.13, 0.13)).astype(f32)
        d = q.astype(np.float64) - c0
        e = d @ n
        d2 = d @ d
        pt = Point(d @ u, d @ w)
        if abs(abs(e) - h) < 1e-4 or abs(d2 - (rho * rho + e * e)) < 1e-4 or poly.exterior.distance(pt) < 1e-4:
            continue
        inside = abs(e) <= h and d2 <= rho * rho + e * e and poly.contains(pt)
        out.append("q " + " ".join(repr(float(x)) for x in q) + f" {int(inside)}")
path = pathlib.Path(__file__).with_name("ring_reference.txt")
path.write_text("\n".join(out) + "\n")
print(path, len(out))
