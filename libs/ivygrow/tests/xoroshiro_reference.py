"""Reference of the strands' random streams: xoroshiro128+ (55, 14, 36),
seeded from a key as the strands are, its raw outputs and uniform draws.
Prints, for each (key, seed value) case, the two state words after seeding,
then five raw outputs and five uniform draws, one case per line."""
import struct

M = (1 << 64) - 1


def rotl(x, k):
    return ((x << k) | (x >> (64 - k))) & M


def next_out(s):
    s0, s1 = s
    out = (s0 + s1) & M
    t = s1 ^ s0
    s[0] = rotl(s0, 55) ^ t ^ ((t << 14) & M)
    s[1] = rotl(t, 36)
    return out


def uniform(s):
    bits = 0x3F800000 | (next_out(s) >> 41)
    return struct.unpack("<f", struct.pack("<I", bits))[0] - 1.0


def seeded(key, seed_value):
    s = [(key * seed_value * 395772) & M, (key * 1337 + seed_value) & M]
    for _ in range(5):
        next_out(s)
    return s


cases = [(1, 0), (1, 42), (1, 0xFFFFFFFFFFFFFFFF), ((3 << 32) | 7, 42), (M, 9)]  # M: parents -1, -1
for key, seed_value in cases:
    s = seeded(key, seed_value)
    words = list(s)
    raws = [next_out(s) for _ in range(5)]
    draws = [uniform(s) for _ in range(5)]
    print(key, seed_value, *words, *raws, *[repr(d) for d in draws])
