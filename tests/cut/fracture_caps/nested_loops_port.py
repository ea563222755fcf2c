#!/usr/bin/env python3
"""Areas of the nested loops of fracture_caps_test.cpp by shapely: outer A,
its hole H1, the island B inside H1 and B's hole H2."""
import math
from shapely.geometry import Polygon


def star(radius, wobble, n, turn):
    pts = []
    for i in range(n):
        a = turn * 2 * math.pi * i / n
        r = radius * (1 + wobble * math.sin(3 * a + 0.5))
        pts.append((round(r * math.cos(a), 6), round(r * math.sin(a), 6)))
    return pts


A = star(10, 0.08, 9, 1)
H1 = star(7, 0.06, 8, -1)
B = star(4, 0.1, 7, 1)
H2 = star(2, 0.05, 6, -1)
for name, p in (("A", A), ("H1", H1), ("B", B), ("H2", H2)):
    print(name, ", ".join(f"{{{x}, {y}}}" for x, y in p))
ring = Polygon(A, [H1]).union(Polygon(B, [H2]))
print(f"area {ring.area:.12f}")
