#!/usr/bin/env python3
"""Hue rotations by Python's colorsys: prints n rows of r g b shift and the
rotated r g b for cable_colors_test.cpp. Inputs are float32 values (so the
test reads them exactly); every tenth colour is a near-grey."""
import colorsys
import random
import struct
import sys


def f32(v):
    return struct.unpack("f", struct.pack("f", v))[0]


n = int(sys.argv[1]) if len(sys.argv) > 1 else 100000
rng = random.Random(162)
for i in range(n):
    if i % 10 == 9:
        g = rng.random()
        c = [f32(g), f32(g + rng.uniform(-4e-7, 4e-7)), f32(g)]
    else:
        c = [f32(rng.random()) for _ in range(3)]
    x = f32(rng.uniform(-1.5, 1.5))
    if max(c) - min(c) <= 1e-6:
        out = c
    else:
        h, s, v = colorsys.rgb_to_hsv(*c)
        out = colorsys.hsv_to_rgb((h + x) % 1.0, s, v)
    print("%.9g %.9g %.9g %.9g %.9g %.9g %.9g" % (c[0], c[1], c[2], x, out[0], out[1], out[2]))
