#!/usr/bin/env python3
"""Writes the hand-made EXR seeds of the fuzz corpus: tiny scanline files in
each compression and hostile chunk tables."""
import struct
import zlib


def attribute(name, kind, value):
    return name.encode() + b"\0" + kind.encode() + b"\0" + struct.pack("<I", len(value)) + value


def exr(compression, chunk, y=0, stored=None, shift=0, window=(0, 0, 1, 0)):
    channels = b"Y\0" + struct.pack("<iBxxxii", 1, 0, 1, 1) + b"\0"
    head = struct.pack("<II", 20000630, 2) + attribute("channels", "chlist", channels)
    head += attribute("compression", "compression", bytes([compression]))
    head += attribute("dataWindow", "box2i", struct.pack("<4i", *window)) + b"\0"
    offset = len(head) + 8 + shift
    size = len(chunk) if stored is None else stored
    return head + struct.pack("<Q", offset) + struct.pack("<ii", y, size) + chunk


raw = bytes([0x00, 0x3C, 0x00, 0xC0])
t = bytearray([0x00, 0x00, 0x3C, 0xC0])
for i in range(len(t) - 1, 0, -1):
    t[i] = (t[i] - t[i - 1] + 128) % 256
seeds = {
    "none.exr": exr(0, raw),
    "rle.exr": exr(1, bytes([0xFC]) + bytes(t)),
    "zips.exr": exr(2, zlib.compress(bytes(t))),
    "rle_one_more.exr": exr(1, bytes([0xFE, 0, 0, 1, 0x80])),
    "negative_size.exr": exr(0, raw, stored=-4),
    "offset_outside.exr": exr(0, raw, shift=1000),
    "huge_window.exr": exr(0, raw, window=(0, 0, 0x7FFFFFFF, 0x7FFFFFFF)),
}
for name, data in seeds.items():
    with open(name, "wb") as f:
        f.write(data)
