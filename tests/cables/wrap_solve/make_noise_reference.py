#!/usr/bin/python3
"""Writes noise_reference.txt: the wrap's lattice value noise written from its
description in float32, one case per line: x key value.

Run with the system python3 that has numpy:
  /usr/bin/python3 tests/cables/wrap_solve/make_noise_reference.py
"""
import math
import pathlib

import numpy as np

f32 = np.float32
M64 = (1 << 64) - 1


def out(z):
    z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & M64
    z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & M64
    return z ^ (z >> 31)


def mix(x):
    return out((x + 0x9E3779B97F4A7C15) & M64)


def lattice(n, key):
    h = out((mix(mix(n & M64) ^ key) + 0x7E9670C44BC06B1A) & M64)
    return f32(2) * (f32(h >> 40) * f32(1.0 / 16777216.0)) - f32(1)


def noise(x, key):
    x = f32(x)
    fl = f32(math.floor(x))
    n = int(fl)
    t = f32(x - fl)
    s = t * t * (f32(3) - f32(2) * t)
    a = lattice(n, key)
    b = lattice(n + 1, key)
    return a + (b - a) * s


rng = np.random.default_rng(1161)
lines = []
for case in range(60):
    x = f32(rng.uniform(-50, 50)) if case % 5 else f32(case - 30)
    key = int(rng.integers(0, 1 << 63)) * 2 + case % 2
    lines.append("%r %d %r" % (float(x), key, float(noise(x, key))))
pathlib.Path(__file__).with_name("noise_reference.txt").write_text("\n".join(lines) + "\n")
