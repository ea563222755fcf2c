#!/usr/bin/python3
"""Writes profile_reference.txt for the profile tests, float32 inputs:
  hull n x0 y0 ... | k hx0 hy0 ...        scipy's ConvexHull vertices, CCW
  loop m x0 y0 ... | q x y distance inside  shapely's distance to the ring and
                                             containment (points within 1e-4
                                             of the ring carry inside -1)

Run with the system python3 that has numpy, scipy and python3-shapely:
  /usr/bin/python3 tests/cables/wrap_profiles/make_profile_reference.py
"""
import pathlib

import numpy as np
from scipy.spatial import ConvexHull
from shapely.geometry import LinearRing, Point, Polygon

rng = np.random.default_rng(1610)
f32 = np.float32
lines = []


def fmt(values):
    return " ".join(repr(float(v)) for v in values)


for case in range(30):
    n = int(rng.integers(3, 200))
    if case % 5 == 0:
        # Grid points: many collinear points on the hull's edges.
        side = int(rng.integers(2, 8))
        g = np.array([(i, j) for i in range(side) for j in range(side)], dtype=np.float64) * 0.01
        pts = g.astype(f32)
    else:
        pts = rng.normal(scale=0.05, size=(n, 2)).astype(f32)
    hull = ConvexHull(pts.astype(np.float64))
    verts = pts[hull.vertices]  # counter-clockwise in 2D
    lines.append("hull %d %s | %d %s" % (len(pts), fmt(pts.ravel()), len(verts), fmt(verts.ravel())))

for case in range(30):
    m = int(rng.integers(3, 30))
    ang = np.sort(rng.uniform(0, 2 * np.pi, m))
    rad = rng.uniform(0.02, 0.1, m)
    poly = np.stack([rad * np.cos(ang), rad * np.sin(ang)], axis=1).astype(f32)
    if case % 2:
        poly = poly[::-1].copy()  # clockwise loops as well
    ring = LinearRing(poly.astype(np.float64))
    area = Polygon(poly.astype(np.float64))
    if not area.is_valid:
        continue
    qs = rng.uniform(-0.12, 0.12, size=(40, 2)).astype(f32)
    fields = []
    for q in qs:
        p = Point(float(q[0]), float(q[1]))
        d = ring.distance(p)
        inside = -1 if d < 1e-4 else int(area.contains(p))
        fields.append("%s %s %r %d" % (repr(float(q[0])), repr(float(q[1])), d, inside))
    lines.append("loop %d %s | %d %s" % (m, fmt(poly.ravel()), len(qs), " ".join(fields)))

out = pathlib.Path(__file__).with_name("profile_reference.txt")
out.write_text("\n".join(lines) + "\n")
