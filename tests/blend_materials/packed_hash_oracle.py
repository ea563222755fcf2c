#!/usr/bin/env python3
"""Independent port of the packed-image cache hash, written from its rule:
64-bit FNV-1a steps (start 0x14650fb0739d0383, multiplier 0x100000001b3)
over the size as eight little-endian bytes, the first min(size, 65536)
bytes, and, past 65536, the last 65536 bytes. Prints "size hash" rows for
the byte pattern the C++ test builds: byte i = (i*131 + (i >> 7)) & 0xFF.
Run: python3 packed_hash_oracle.py > fixtures/packed_hash.txt"""

MASK = (1 << 64) - 1
SIZES = [0, 1, 2, 3, 4, 5, 6, 7, 8, 65536, 65537, 131071, 131072, 10 * 1024 * 1024]


def pattern(i):
    return (i * 131 + (i >> 7)) & 0xFF


def fnv(h, data):
    for b in data:
        h ^= b
        h = (h * 0x100000001B3) & MASK
    return h


def packed_hash(size):
    h = fnv(0x14650FB0739D0383, size.to_bytes(8, "little"))
    h = fnv(h, (pattern(i) for i in range(min(size, 65536))))
    if size > 65536:
        h = fnv(h, (pattern(i) for i in range(size - 65536, size)))
    return h


for s in SIZES:
    print(s, "%016x" % packed_hash(s))
