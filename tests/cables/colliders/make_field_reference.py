#!/usr/bin/python3
"""Writes field_reference.txt for the collider field tests: random distance
grids with a numpy trilinear interpolation and its gradient, float32 inputs.
  grid nx ny nz ox oy oz cell v0 v1 ...
  q x y z inside d gx gy gz      (inside 0: the point is not strictly inside)

Run with the system python3 that has numpy:
  /usr/bin/python3 tests/cables/colliders/make_field_reference.py
"""
import pathlib

import numpy as np

rng = np.random.default_rng(1622)
f32 = np.float32
lines = []


def fmt(values):
    return " ".join(repr(float(v)) for v in values)


def trilinear(vals, n, o, cell, p):
    """numpy port: vals[z, y, x]; returns (inside, d, grad)."""
    u = (p.astype(np.float64) - o) / cell
    if np.any(u < 0) or np.any(u >= n - 1):
        return 0, 0.0, (0.0, 0.0, 0.0)
    i = np.floor(u).astype(int)
    f = u - i
    c = vals[i[2]:i[2] + 2, i[1]:i[1] + 2, i[0]:i[0] + 2].astype(np.float64)  # [z][y][x]
    wx = np.array([1 - f[0], f[0]])
    wy = np.array([1 - f[1], f[1]])
    wz = np.array([1 - f[2], f[2]])
    dx = np.array([-1.0, 1.0])
    d = np.einsum("zyx,z,y,x->", c, wz, wy, wx)
    gx = np.einsum("zyx,z,y,x->", c, wz, wy, dx) / cell
    gy = np.einsum("zyx,z,y,x->", c, wz, dx, wx) / cell
    gz = np.einsum("zyx,z,y,x->", c, dx, wy, wx) / cell
    return 1, d, (gx, gy, gz)


for case in range(12):
    n = rng.integers(2, 9, size=3)
    o = rng.normal(size=3).astype(f32)
    cell = f32(rng.uniform(0.05, 0.7))
    vals = rng.normal(size=(n[2], n[1], n[0])).astype(f32)
    lines.append("grid %d %d %d %s %s %s" % (n[0], n[1], n[2], fmt(o), repr(float(cell)), fmt(vals.ravel())))
    span = (n - 1) * np.float64(cell)
    for k in range(40):
        if k < 30:
            p = (o + rng.uniform(0, 1, size=3) * span).astype(f32)
        elif k < 36:
            p = (o + rng.uniform(-0.2, 1.2, size=3) * span).astype(f32)
        else:
            # A point at u = size - 1 on one axis: outside.
            p = (o + rng.uniform(0, 1, size=3) * span).astype(f32)
            a = k % 3
            p[a] = f32(o[a] + f32(n[a] - 1) * cell)
        o64 = o.astype(np.float64)
        # The interpolation sees the float32 quotient, as the code does.
        u32 = ((p - o) / cell).astype(f32)
        q = (o64 + u32.astype(np.float64) * np.float64(cell))
        inside, d, g = trilinear(vals, n, o64, np.float64(cell), q)
        if np.any(u32 < 0) or np.any(u32 >= f32(n - 1)):
            inside = 0
        lines.append("q %s %d %r %s" % (fmt(p), inside, float(d), fmt(g)))

out = pathlib.Path(__file__).with_name("field_reference.txt")
out.write_text("\n".join(lines) + "\n")
print("wrote", out, len(lines), "lines")
