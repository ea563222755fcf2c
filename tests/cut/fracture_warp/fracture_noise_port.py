#!/usr/bin/env python3
"""numpy port of the fracture's gradient noise and a 3x3 inverse; prints
the values fracture_warp_test.cpp holds (run it to regenerate them)."""
import numpy as np

G = np.array([(1, 1, 0), (-1, 1, 0), (1, -1, 0), (-1, -1, 0), (1, 0, 1), (-1, 0, 1), (1, 0, -1), (-1, 0, -1),
              (0, 1, 1), (0, -1, 1), (0, 1, -1), (0, -1, -1), (1, 1, 0), (-1, 1, 0), (0, -1, 1), (0, -1, -1)],
             dtype=np.float64)
M32 = 0xFFFFFFFF


def corner(s, x, y, z):
    a = s ^ ((x * 0x8DA6B343) & M32) ^ 0x9E3779B9
    a = ((a ^ (a >> 15)) * 0x2C1B3C6D) & M32
    b = a ^ ((y * 0xD8163841) & M32)
    b = ((b ^ (b >> 12)) * 0x297A2D39) & M32
    c = b ^ ((z * 0xCB1AB31F) & M32)
    c = ((c ^ (c >> 15)) * 0x85EBCA6B) & M32
    return (c ^ (c >> 16)) & 15


def noise(p, seed):
    fl = np.floor(p)
    X = [int(v) & M32 for v in fl]
    f = (p - fl).astype(np.float32).astype(np.float64)
    fade = lambda t: t ** 3 * (t * (6 * t - 15) + 10)
    dfade = lambda t: 30 * t * t * (t - 1) ** 2
    uvw = fade(f)
    value = 0.0
    grad = np.zeros(3)
    for c in range(8):
        o = np.array([c & 1, (c >> 1) & 1, (c >> 2) & 1])
        g = G[corner(seed, *[(X[a] + int(o[a])) & M32 for a in range(3)])]
        n = g @ (f - o)
        w = np.where(o == 1, uvw, 1 - uvw)
        value += w.prod() * n
        grad += w.prod() * g
        for a in range(3):
            others = np.prod([w[b] for b in range(3) if b != a])
            grad[a] += (1 if o[a] else -1) * others * n * dfade(f[a])
    return value, grad


points = [((0.3, 1.7, -2.2), 7), ((10.25, -3.5, 0.125), 123456789), ((-0.9, -0.1, 5.55), 0xDEADBEEF),
          ((1234.567, 89.01, -45.6), 42)]
for p, s in points:
    v, g = noise(np.array(p), s)
    print(f"{{{{{p[0]}, {p[1]}, {p[2]}}}, {s}u, {v:.9g}f, {{{g[0]:.9g}f, {g[1]:.9g}f, {g[2]:.9g}f}}}},")
m = np.array([[2.0, 0.5, -1.0], [0.25, 3.0, 0.75], [-0.5, 1.5, 1.25]])
print(", ".join(f"{v:.17g}" for v in np.linalg.inv(m).ravel()))
