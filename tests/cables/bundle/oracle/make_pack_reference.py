#!/usr/bin/env python3
"""Circle packing of bundle cross-sections, ported to numpy float32.

Sunflower start (angle k * 2.3999631, distance mean * spread * 1.15 *
sqrt(k + 0.5)), then 28 passes of a 0.96 shrink and pairwise separation in
index order to (r_j + r_k) * spread. Rows: "case count spread extent", then
one "xy x y" row per circle. Radii of case i: 0.005 + 0.001 * ((7 k + 3 i) % 6).

Run: /usr/bin/python3 make_pack_reference.py > pack_reference.txt
"""
import numpy as np

f32 = np.float32


def pack(r, f):
    n = len(r)
    xy = np.zeros((n, 2), dtype=f32)
    if n == 1:
        return xy, r[0]
    mean = f32(np.sum(r, dtype=f32) / f32(n))
    for k in range(n):
        a = f32(k) * f32(2.3999631)
        d = mean * f * f32(1.15) * np.sqrt(f32(k) + f32(0.5), dtype=f32)
        xy[k] = (d * np.cos(a, dtype=f32), d * np.sin(a, dtype=f32))
    for _ in range(28):
        xy *= f32(0.96)
        for j in range(n):
            for k in range(j + 1, n):
                c = (r[j] + r[k]) * f
                dx, dy = xy[k] - xy[j]
                d = np.sqrt(dx * dx + dy * dy, dtype=f32)
                if not d < c:
                    continue
                if d >= f32(1e-9):
                    u = np.array([dx / d, dy / d], dtype=f32)
                    m = f32(0.5) * (c - d)
                else:
                    u = np.array([1, 0], dtype=f32)
                    m = f32(0.5) * c
                xy[j] -= u * m
                xy[k] += u * m
    ext = max(np.sqrt(xy[k, 0] ** 2 + xy[k, 1] ** 2, dtype=f32) + r[k] for k in range(n))
    return xy, ext


# Beyond some 40 circles the sequential pair moves amplify last-bit
# differences of the float maths past 1e-5, so the cases stop at 30.
for i, (n, f) in enumerate([(1, 1.0), (2, 1.0), (7, 1.0), (12, 1.5), (30, 0.5), (24, 2.0)]):
    r = np.array([0.005 + 0.001 * ((7 * k + 3 * i) % 6) for k in range(n)], dtype=f32)
    xy, ext = pack(r, f32(f))
    print("case %d %d %.9g %.9g" % (i, n, f, ext))
    for k in range(n):
        print("xy %.9g %.9g" % (xy[k, 0], xy[k, 1]))
