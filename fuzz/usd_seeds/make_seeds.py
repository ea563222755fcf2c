#!/usr/bin/env python3
"""Writes the crate codec fuzzer's seeds beside this script: one small input
per decoder (mode byte, two count bytes, payload), LZ4 blocks made with
python3-lz4. Run again to remake them."""
import pathlib
import struct

import lz4.block

here = pathlib.Path(__file__).resolve().parent
text = b"xformOp:translate points normals " * 40
block = lz4.block.compress(text, store_size=False)


def seed(name, mode, count, payload):
    (here / f"{name}.bin").write_bytes(bytes([mode]) + struct.pack("<H", count) + payload)


seed("block", 0, len(text), block)
seed("frame", 1, len(text), b"\x00" + block)
seed("frame_chunks", 1, len(text), b"\x01" + struct.pack("<i", len(block)) + block)
# 1, 2, 3, 4, 5 as the integer coding: common delta 1, all codes 0.
ints = struct.pack("<i", 1) + b"\x00\x00"
seed("ints32", 2, 5, ints)
seed("ints32_framed", 2, 5, b"\x00" + lz4.block.compress(ints, store_size=False))
seed("ints64", 3, 5, struct.pack("<q", 1) + b"\x00\x00")
framed = b"\x00" + lz4.block.compress(ints, store_size=False)
seed("floats_i", 5, 5, b"i" + struct.pack("<Q", len(framed)) + framed)
table_ints = struct.pack("<i", 0) + b"\x00\x00"  # five zero indexes
table_framed = b"\x00" + lz4.block.compress(table_ints, store_size=False)
seed("doubles_t", 6, 5, b"t" + struct.pack("<I", 1) + struct.pack("<d", 2.5) + struct.pack("<Q", len(table_framed)) + table_framed)
seed("halfs_t", 4, 5, b"t" + struct.pack("<I", 1) + struct.pack("<H", 0x3C00) + struct.pack("<Q", len(table_framed)) + table_framed)
seed("round_trip", 7, 0, text)
