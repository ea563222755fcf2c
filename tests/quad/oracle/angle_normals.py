#!/usr/bin/env python3
"""Angle-weighted vertex normals of the carrier fixture, in numpy.

Each triangle adds its unit normal times the corner angle at each of its
corners; sums are made unit, and a vertex with nothing added gets (0, 0, 1).
quad_carrier_test pins the printed values (AngleWeightedNormalsMatchNumpy).
"""
import numpy as np

POINTS = np.array([
    [0.0, 0.0, 0.0],
    [2.0, 0.0, 0.1],
    [2.2, 1.3, 0.0],
    [-0.1, 1.0, 0.4],
    [0.7, 0.4, 1.5],
    [5.0, 5.0, 5.0],   # only in a zero-area triangle
    [6.0, 5.0, 5.0],
], dtype=np.float64)
TRIANGLES = [(0, 1, 4), (1, 2, 4), (2, 3, 4), (3, 0, 4), (0, 3, 2), (0, 2, 1), (5, 6, 5)]


def main():
    acc = np.zeros_like(POINTS)
    for tri in TRIANGLES:
        p = POINTS[list(tri)]
        c = np.cross(p[1] - p[0], p[2] - p[0])
        length = np.linalg.norm(c)
        if length <= 0:
            continue
        n = c / length
        for k in range(3):
            e1 = p[(k + 1) % 3] - p[k]
            e2 = p[(k + 2) % 3] - p[k]
            e1 = e1 / np.linalg.norm(e1)
            e2 = e2 / np.linalg.norm(e2)
            acc[tri[k]] += np.arccos(np.clip(np.dot(e1, e2), -1.0, 1.0)) * n
    for v in acc:
        length = np.linalg.norm(v)
        v = v / length if length > 1e-20 else np.array([0.0, 0.0, 1.0])
        print("{%.7ff, %.7ff, %.7ff}," % tuple(v))


if __name__ == "__main__":
    main()
