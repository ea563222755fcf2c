#!/usr/bin/python3
"""Writes hermite_reference.txt: a bent cable, one span over all of it and
the densified points, from an independent numpy port of the cubic Hermite
insertion (float64 arithmetic on the float32 inputs).

  /usr/bin/python3 tests/cables/wrap_densify/make_hermite_reference.py
"""
import math
import pathlib

import numpy as np

pts = np.array([[0, 0, 0], [0.4, 0.1, 0], [0.5, 0.6, 0.2], [0.45, 0.62, 0.21], [1.3, 0.2, -0.4], [1.3, 0.2, -0.4],
                [2.0, 0.0, 0.0]], dtype=np.float32).astype(np.float64)
spacing = np.float32(0.07)
n = len(pts)
arc = np.zeros(n)
for i in range(1, n):
    arc[i] = arc[i - 1] + np.linalg.norm(pts[i] - pts[i - 1])


def tangent(i):
    a = pts[i] - pts[i - 1] if i > 0 else np.zeros(3)
    b = pts[i + 1] - pts[i] if i + 1 < n else np.zeros(3)
    la, lb = np.linalg.norm(a), np.linalg.norm(b)
    if la > 1e-12 and lb > 1e-12:
        s = a / la + b / lb
        return s / np.linalg.norm(s) if s @ s > 1e-20 else b / lb
    s = a + b
    return s / np.linalg.norm(s) if s @ s > 1e-20 else np.array([0.0, 0, 1])


out = []
for i in range(n):
    out.append(pts[i])
    if i + 1 == n:
        break
    L = arc[i + 1] - arc[i]
    if not spacing < L:
        continue
    k = min(256, max(0, math.ceil(L / spacing) - 1))
    m0 = 3 * (arc[i] - arc[i - 1]) if i > 0 and L > 3 * (arc[i] - arc[i - 1]) else L
    m1 = 3 * (arc[i + 2] - arc[i + 1]) if i + 2 < n and L > 3 * (arc[i + 2] - arc[i + 1]) else L
    for h in range(1, k + 1):
        t = h / (k + 1)
        h00, h10, h01, h11 = 2 * t**3 - 3 * t**2 + 1, t**3 - 2 * t**2 + t, 3 * t**2 - 2 * t**3, t**3 - t**2
        out.append(h00 * pts[i] + h10 * m0 * tangent(i) + h01 * pts[i + 1] + h11 * m1 * tangent(i + 1))
lines = [f"spacing {float(spacing)!r}"] + ["p " + " ".join(repr(float(v)) for v in p.astype(np.float32)) for p in pts]
lines += ["q " + " ".join(repr(float(v)) for v in p) for p in out]
path = pathlib.Path(__file__).with_name("hermite_reference.txt")
path.write_text("\n".join(lines) + "\n")
print(path, len(out))
