#!/usr/bin/env python3
"""Independent port of the cut hash and the tilted cut normal, written from
the formulas; prints the reference values cut_planes_test.cpp checks."""
import math
import struct

M = (1 << 64) - 1


def hash01(v):
    z = (v + 0x9E3779B97F4A7C15) & M
    z ^= z >> 30
    z = (z * 0xBF58476D1CE4E5B9) & M
    z ^= z >> 27
    z = (z * 0x94D049BB133111EB) & M
    bits = 0x3F800000 | (z >> 41)
    return struct.unpack("<f", struct.pack("<I", bits))[0] - 1.0


def tilt(n, j, t):
    t = min(t, 1.0)
    h = (1.0, 0.0, 0.0) if abs(n[0]) < 0.8 else (0.0, 1.0, 0.0)
    cross = lambda a, b: (a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0])

    def unit(v):
        l = math.sqrt(sum(c * c for c in v))
        return tuple(c / l for c in v) if l * l >= 1e-12 else (0.0, 0.0, 0.0)

    u = unit(cross(n, h))
    k = ((j + 1) * 0x9E3779B185EBCA87) & M
    phi = 2 * math.pi * hash01(k ^ 0xF815D944F7F0CED5)
    nu = cross(n, u)
    w = tuple(math.cos(phi) * a + math.sin(phi) * b for a, b in zip(u, nu))
    theta = (2 * hash01(k ^ 0x6FC59703E801D8C2) - 1) * math.pi / 2 * t
    wn = cross(w, n)
    return unit(tuple(math.cos(theta) * a + math.sin(theta) * b for a, b in zip(n, wn)))


if __name__ == "__main__":
    for v in (0, 1, 2, 12345, 0xFFFFFFFFFFFFFFFF, 0x9E3779B185EBCA87 ^ 0x45650389C2A3FCE8):
        print(f"{{0x{v:x}ull, {hash01(v):.9g}f}},")
    s = 1 / math.sqrt(3)
    for n, j, t in (((1.0, 0.0, 0.0), 0, 1.0), ((0.0, 0.0, 1.0), 3, 0.5), ((s, s, s), 7, 0.25), ((0.0, 1.0, 0.0), 1000, 2.0)):
        r = tilt(n, j, t)
        print(f"{{{{{n[0]:.9g}f, {n[1]:.9g}f, {n[2]:.9g}f}}, {j}, {t}f, {{{r[0]:.9g}f, {r[1]:.9g}f, {r[2]:.9g}f}}}},")
