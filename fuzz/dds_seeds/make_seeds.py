#!/usr/bin/env python3
"""Writes the hand-made DDS seeds of the fuzz corpus: headers whose sizes
or lengths are hostile, and one small valid file per compression."""
import struct

def header(width, height, fourcc):
    h = bytearray(128)
    h[0:4] = b"DDS "
    struct.pack_into("<III", h, 4, 124, 0x1007, height)
    struct.pack_into("<I", h, 16, width)
    h[84:88] = fourcc
    return bytes(h)

seeds = {
    "huge_sides.dds": header(0xFFFFFFFF, 0xFFFFFFFF, b"DXT1"),
    "just_over_budget.dds": header(16385, 16384, b"DXT5"),
    "truncated.dds": header(8, 8, b"DXT5") + bytes(63),
    "bc1_2x2.dds": header(2, 2, b"DXT1") + bytes([0x00, 0xF8, 0x1F, 0x00, 0x1B, 0xE4, 0x1B, 0xE4]),
    "bc3_5x3.dds": header(5, 3, b"DXT5") + bytes(range(32)),
    "bc5_4x4.dds": header(4, 4, b"ATI2") + bytes([200, 10, 0x24, 0x92, 0x49, 0x24, 0x92, 0x49]) * 2,
}
for name, data in seeds.items():
    with open(name, "wb") as f:
        f.write(data)
