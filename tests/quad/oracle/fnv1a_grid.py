#!/usr/bin/env python3
"""FNV-1a (64-bit, over 32-bit words) of the stand-in builder's grid.

The grid has 11 x 11 points at (0.5 + 0.875 i, 0.5 + 0.875 j, 0), point
j * 11 + i, and the quads (a, a + 1, a + 12, a + 11) for a = j * 11 + i,
i and j below 10, in row order. The words are every point's x, y, z bit
patterns, then every corner index. Prints the hash in hex; quad_entry_test
pins this value.
"""
import struct

import numpy as np


def fnv1a(words):
    h = 0xCBF29CE484222325
    for w in words:
        h ^= int(w)
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def main():
    words = []
    for j in range(11):
        for i in range(11):
            p = np.array([0.5 + 0.875 * i, 0.5 + 0.875 * j, 0.0], dtype=np.float32)
            words.extend(struct.unpack("<3I", p.tobytes()))
    for j in range(10):
        for i in range(10):
            a = j * 11 + i
            words.extend([a, a + 1, a + 12, a + 11])
    print(f"0x{fnv1a(words):016x}")


if __name__ == "__main__":
    main()
