#!/usr/bin/env python3
"""Writes the hand-made PSD seeds of the fuzz corpus: composites in each
compression and depth, a single-layer file of the shape the writer makes,
and headers with hostile sizes."""
import struct
import zlib


def psd(channels, height, width, depth, mode, compression, data, layers=b""):
    head = b"8BPS" + struct.pack(">H6xHIIHH", 1, channels, height, width, depth, mode)
    return head + struct.pack(">II", 0, 0) + struct.pack(">I", len(layers)) + layers + struct.pack(">H", compression) + data


def layer_section(width, height, rows):
    """One 8-bit raw layer over the canvas; rows holds the four channels."""
    info = struct.pack(">hiiiiH", -1, 0, 0, height, width, 4)
    for cid in (0, 1, 2, -1):
        info += struct.pack(">hI", cid, 2 + width * height)
    info += b"8BIMnorm" + bytes([255, 0, 0, 0]) + struct.pack(">III", 16, 0, 0) + b"\x05Image\x00\x00"
    for ch in rows:
        info += struct.pack(">H", 0) + ch
    if len(info) % 2:
        info += b"\x00"
    return struct.pack(">I", len(info)) + info + struct.pack(">I", 0)


w, h = 3, 2
plane = bytes(range(10, 10 + w * h))
packed_row = bytes([0xFE, 7, 0, 9])  # run of 3 sevens, literal 9
seeds = {
    "grey_raw.psd": psd(1, h, w, 8, 1, 0, plane),
    "rgba_raw16.psd": psd(4, h, w, 16, 3, 0, b"".join(struct.pack(">H", 1000 * i) for i in range(4 * w * h))),
    "grey_packbits.psd": psd(1, 2, 4, 8, 1, 1, struct.pack(">HH", 4, 4) + packed_row * 2),
    "grey_zip_predict16.psd": psd(1, 1, 3, 16, 1, 3, zlib.compress(struct.pack(">HHH", 1000, 5, 65535))),
    "rgb_zip32.psd": psd(3, 1, 2, 32, 3, 2, zlib.compress(struct.pack(">6f", 0.5, 1, -1, 2, 0.25, 0))),
    "layered.psd": psd(4, h, w, 8, 3, 0, plane * 4, layer_section(w, h, [plane] * 4)),
    "huge_sides.psd": psd(3, 0xFFFFFFFF, 0xFFFFFFFF, 8, 3, 0, b""),
    "wide_30001.psd": psd(3, 1, 30001, 8, 3, 0, b""),
    "packbits_table_cut.psd": psd(3, 2, 2, 8, 3, 1, b"\x00"),
}
for name, data in seeds.items():
    with open(name, "wb") as f:
        f.write(data)
