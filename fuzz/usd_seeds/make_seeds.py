#!/usr/bin/env python3
"""Writes the crate codec fuzzer's seeds beside this script: one small input
per decoder (mode byte, two count bytes, payload), LZ4 blocks made with
python3-lz4. Run again to remake them."""
import pathlib
import struct

import lz4.block  # python3-lz4 (/usr/bin/python3)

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


# Field values (mode 8): the payload is the crate image, its first 8 bytes the
# representation; the count's low bits pick version 0.8.0 (3).
def rep(type_id, payload, inlined=False, array=False, compressed=False):
    r = (type_id << 48) | payload
    r |= (1 << 62) if inlined else 0
    r |= (1 << 63) if array else 0
    r |= (1 << 61) if compressed else 0
    return struct.pack("<Q", r)


# {s1: Int 7, s2: {s0: a Float array}}, the inner dictionary and the array
# of three floats after the outer one.
outer_at, inner_at = 8, 8 + 8 + 2 * 20
array_at = inner_at + 8 + 20
seed_dict = (rep(31, outer_at) + struct.pack("<Q", 2)
             + struct.pack("<I", 1) + struct.pack("<q", 8) + rep(3, 7, inlined=True)
             + struct.pack("<I", 2) + struct.pack("<q", 8) + rep(31, inner_at)
             + struct.pack("<Q", 1) + struct.pack("<I", 0) + struct.pack("<q", 8) + rep(8, array_at, array=True)
             + struct.pack("<Q", 3) + struct.pack("<3f", 1.0, 2.0, 3.0))
seed("value_dictionary", 8, 3, seed_dict)
# Time samples: two times as a DoubleVector, an Int and a Token value.
samples = struct.pack("<q", 8) + rep(48, 56) + struct.pack("<q", 8) + struct.pack("<Q", 2) + rep(3, 1, inlined=True) + rep(11, 2, inlined=True)
seed("value_samples", 8, 3, rep(46, 8) + samples + struct.pack("<Q", 2) + struct.pack("<2d", 0.0, 24.0))
# A compressed int array and a reference list op.
ints = struct.pack("<i", 1) + b"\x00\x00"
framed = b"\x00" + lz4.block.compress(ints, store_size=False)
seed("value_int_array", 8, 3, rep(3, 8, array=True, compressed=True) + struct.pack("<Q", 5) + struct.pack("<Q", len(framed)) + framed)
refs = b"\x04" + struct.pack("<Q", 1) + struct.pack("<II", 1, 2) + struct.pack("<dd", 0.0, 1.0) + struct.pack("<Q", 0)
seed("value_references", 8, 3, rep(35, 8) + refs)
