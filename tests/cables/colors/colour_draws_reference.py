#!/usr/bin/env python3
"""Python port of the colour draws: for each (cable id, seed) the color
line's per-cable blend value and its brightness factor at vary 0.7, and the
random layer value of layer index i; rows for cable_colors_test.cpp."""
M = (1 << 64) - 1
G = 0x9E3779B97F4A7C15


def mix(z):
    z &= M
    z ^= z >> 30
    z = (z * 0xBF58476D1CE4E5B9) & M
    z ^= z >> 27
    z = (z * 0x94D049BB133111EB) & M
    return z ^ (z >> 31)


def sm(x):
    return mix(x + G)


def key(seed, stream):
    return sm(sm(stream & M) ^ seed)


def unit(z):
    return (z >> 40) / float(1 << 24)


def U(s, tag):
    return unit(sm(sm(s ^ tag)))


for cable_id, seed in [(1, 1), (12345, 7), (-5, 3), (0x3C0FFEE0DDF00D, 1000001), (77, 0)]:
    s = mix(key(seed, cable_id) + 0x7E28F24FB8C2592B)
    v = U(s, 0x910A2DEC89025CC1)
    e = (U(mix(key(seed, cable_id) - 0x69FCAF5953E045D0), 0x975835DE1C9756CE) - 0.5) * 0.7 * 1.2 + 1
    layer = U(mix(key(seed, 2) - 0x1F641F7F68672FD5), 0x910A2DEC89025CC1)
    print("{%dll, %du, %.9ff, %.9ff, %.9ff}," % (cable_id, seed, v, e, layer))
