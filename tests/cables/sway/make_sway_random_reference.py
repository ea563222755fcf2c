#!/usr/bin/env python3
"""Python port of the sway line's seeded value: prints (key, seed, value
salt result, phase salt result) rows for cable_sway_random_test.cpp."""
M = (1 << 64) - 1
G = 0x9E3779B97F4A7C15
VALUE_SALT = 0x6F5221F692C7A121
PHASE_SALT = (-0x284130623C1508D0) & M


def mix(x):
    x &= M
    x ^= x >> 30
    x = (x * 0xBF58476D1CE4E5B9) & M
    x ^= x >> 27
    x = (x * 0x94D049BB133111EB) & M
    return x ^ (x >> 31)


def value(key, seed, salt):
    a = mix(key + G) ^ seed
    b = (mix(a + G) + salt) & M
    d = mix(b) ^ 0x910A2DEC89025CC1
    return (mix(mix(d + G) + G) >> 40) / float(1 << 24)


for key, seed in [(0, 0), (1, 1), (12345, 7), (0xFFFFFFFFFFFFFFFF, 1000000), (0x3C0FFEE0DDF00D, 42)]:
    print("{0x%xull, %du, %.9ff, %.9ff}," % (key, seed, value(key, seed, VALUE_SALT), value(key, seed, PHASE_SALT)))
